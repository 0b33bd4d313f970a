// Memory files read and written. Any text reads as an entry, and the
// entry's written form reads back to the same kind, salience, times, recall
// count and body.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "memory/memory_entry.hpp"

namespace memory = pelunox::memory;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    memory::MemoryEntry e = memory::MemoryEntry::parse("fuzz", text);
    (void)e.preview();
    (void)e.to_row(1.0f);
    memory::MemoryEntry back = memory::MemoryEntry::parse("fuzz", e.to_markdown());
    bool both_nan = back.salience != back.salience && e.salience != e.salience;
    fuzz::check(back.salience == e.salience || both_nan, "salience survives writing");
    fuzz::check(back.kind == e.kind, "kind survives writing");
    fuzz::check(back.created == e.created && back.updated == e.updated, "times survive writing");
    fuzz::check(back.recalls == e.recalls, "recalls survive writing");
    fuzz::check(back.body == e.body, "body survives writing");
    return 0;
}

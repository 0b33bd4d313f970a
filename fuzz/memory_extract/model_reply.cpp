// Replies of the review model read as extracted memories and as merge
// decisions. Any text gives a result: memories of the five kinds with
// trimmed, non-blank bodies, and exactly one decision slot per item.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "memory_extract/extracted_memory.hpp"
#include "memory_extract/merge_review.hpp"

namespace extract = pelunox::memory_extract;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto memories = extract::parse_memories(text)) {
        for (const auto& m : *memories) {
            fuzz::check(!m.body.empty(), "bodies are not empty");
            fuzz::check(m.kind == "fact" || m.kind == "preference" || m.kind == "decision" || m.kind == "task" ||
                            m.kind == "reference",
                        "kinds are the five");
        }
    }
    size_t items = size % 7;
    fuzz::check(extract::parse_merge_batch(text, items).size() == items, "one decision slot per item");
    return 0;
}

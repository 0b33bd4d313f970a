// ZIP archives from outside: reading the directory and every entry never
// crashes, and an entry that reads without error gives exactly its declared
// size.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "packs/unpack.hpp"
#include "packs/zip_reader.hpp"

namespace fuzz = pelunox::fuzz;
namespace packs = pelunox::packs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto reader = packs::ZipReader::open(bytes, 2'000);
    if (!reader)
        return 0;
    for (const auto& entry : reader->entries()) {
        (void)packs::safe_entry_name(entry.name);
        std::uint64_t produced = 0;
        auto read = reader->read(
            entry,
            [&](std::string_view piece) -> pelunox::Result<void> {
                produced += piece.size();
                return {};
            },
            1u << 20);
        if (read)
            fuzz::check(produced == entry.size, "a read entry has its declared size");
    }
    return 0;
}

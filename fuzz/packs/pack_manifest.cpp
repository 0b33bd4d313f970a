// "pack.json" from outside: the strict reader refuses or reads any text, and
// a manifest it reads is written and read back to the same record.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "packs/records.hpp"

namespace fuzz = pelunox::fuzz;
namespace packs = pelunox::packs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = packs::read_pack_record<packs::PackManifest>(text);
    if (!manifest)
        return 0;
    auto again = packs::read_pack_record<packs::PackManifest>(manifest->to_json().dump(2));
    fuzz::check(again.has_value() && *again == *manifest, "a written manifest reads back the same");
    return 0;
}

// OfficeArt record walks over any bytes; a decoded picture never exceeds
// the output cap when it was inflated.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/shared/drawingml.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    constexpr uint64_t cap = 1 << 16;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto blip = officeart::first_blip(bytes, cap))
        pelunox::fuzz::check(blip->data.size() <= cap || blip->data.size() <= bytes.size(), "pictures stay under the cap");
    return 0;
}

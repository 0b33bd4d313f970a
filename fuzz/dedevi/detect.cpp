// Detection by content never fails and never says CSV.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/formats/detect.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    auto format = detect::from_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    pelunox::fuzz::check(format != Format::Csv, "content detection never yields CSV");
    return 0;
}

// The legacy PowerPoint reader on any bytes, under a conversion budget as the entry
// points install it: a document or a ConvertError, never a crash, a hang or
// an exception.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/ppt/ppt.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    conversion::Budget budget;
    (void)formats::ppt::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

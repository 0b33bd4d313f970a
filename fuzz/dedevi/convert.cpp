// The whole entry point on any bytes, with a format named by the first
// byte or detected: it returns Markdown or an error, never more.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/convert.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    pelunox::fuzz::Input in(data, size);
    uint8_t choice = in.byte();
    std::optional<Format> format;
    if (choice < 12)
        format = Format(choice);
    (void)to_markdown_bytes(in.rest(), format);
    return 0;
}

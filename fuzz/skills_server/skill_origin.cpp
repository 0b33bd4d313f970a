// URLs from endpoint scripts: parsing never fails on any input, and a
// serialised origin is a fixed point of the normalisation.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "skills/server/origin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = pelunox::skills::server::parse_url(text);
    if (parsed.kind == pelunox::skills::server::UrlKind::Tuple) {
        std::string origin = parsed.origin.serialize();
        if (pelunox::skills::server::normalize_origin(origin) != origin)
            std::abort();
    }
    return 0;
}

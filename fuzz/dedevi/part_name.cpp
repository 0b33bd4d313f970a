// Part references: a resolved name never climbs out of the package, never
// holds empty, "." or ".." segments, and never starts with "/".

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/package/part_name.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    pelunox::fuzz::Input in(data, size);
    std::string_view base = in.until('\n');
    std::string_view reference = in.rest();
    (void)uri::is_absolute_uri(reference);
    auto target = path::resolve(base, reference);
    if (!target || target->part == base)
        return 0;
    std::string_view part = target->part;
    pelunox::fuzz::check(!part.starts_with('/'), "no leading slash");
    size_t start = 0;
    while (start <= part.size() && !part.empty()) {
        size_t slash = part.find('/', start);
        std::string_view segment = part.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        pelunox::fuzz::check(!segment.empty() && segment != "." && segment != "..", "segments are names");
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return 0;
}

// Part references: resolved against a base of plain names, a reference
// never yields empty, "." or ".." segments nor a leading "/". (The base's
// own folders are taken as they stand, so a base holding such segments
// keeps them.)

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dedevi/package/part_name.hpp"
#include "fuzz_input.hpp"

namespace {

// No leading "/", and no empty, "." or ".." segment.
bool plain_names(std::string_view name)
{
    if (name.empty())
        return true;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        std::string_view segment = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pelunox::dedevi;
    pelunox::fuzz::Input in(data, size);
    std::string_view base = in.until('\n');
    std::string_view reference = in.rest();
    (void)uri::is_absolute_uri(reference);
    auto target = path::resolve(base, reference);
    if (!target || target->part == base || !plain_names(base))
        return 0;
    pelunox::fuzz::check(plain_names(target->part), "resolved segments are names");
    return 0;
}

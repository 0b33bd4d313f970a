// The condenser's TOML filter files: a file is read whole or refused with
// the first fault, and its match patterns are read the same way.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "condense/src/core/toml_filter.hpp"
#include "fuzz_input.hpp"

namespace toml_filter = pelunox::condense::toml_filter;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = toml_filter::parse_filter_file(text);
    auto patterns = toml_filter::match_patterns_in(text);
    if (!file || file->schema_version != 1)
        fuzz::check(patterns.empty(), "a refused file gives no patterns");
    else
        fuzz::check(patterns.size() == file->filters.size(), "every filter gives its pattern");
    return 0;
}

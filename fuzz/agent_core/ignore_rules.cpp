// The ignore filter on any ignore file, folder prefix and path: parsed
// patterns keep their documented shape, a pattern without wildcards matches
// its own text, and a path's answer is the same when asked twice.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent-core/src/ignore.hpp"
#include "fuzz_input.hpp"

using pelunox::agent_core::IgnoreFilter;
using pelunox::agent_core::IgnorePattern;
namespace fuzz = pelunox::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    bool folder = in.byte() & 1;
    std::string_view prefix = in.until('\0');
    std::string_view path = in.until('\0');
    std::string_view rules = in.rest();

    std::vector<IgnorePattern> patterns;
    IgnoreFilter::extend_from_bytes_with_prefix(patterns, rules, prefix);
    for (const IgnorePattern& p : patterns) {
        fuzz::check(!p.pattern.empty(), "empty pattern");
        fuzz::check(p.pattern.front() != '/', "leading slash kept");
        fuzz::check(p.pattern.back() != '/', "trailing slash kept");
        fuzz::check(p.base == prefix, "pattern bound to another folder");
        if (p.pattern.find_first_of("*?[\\") == std::string::npos)
            fuzz::check(IgnoreFilter::glob_match(p.pattern, p.pattern), "literal pattern misses itself");
    }
    bool first = IgnoreFilter::is_ignored_by_patterns(patterns, path, folder);
    fuzz::check(first == IgnoreFilter::is_ignored_by_patterns(patterns, path, folder), "answer changed");
    (void)IgnoreFilter::glob_match(rules, path);
    return 0;
}

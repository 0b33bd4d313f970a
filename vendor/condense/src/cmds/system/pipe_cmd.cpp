/*
 * Picks a condensing filter by looking at a command's output and implements the filters for match
 * lists and path lists. auto_detect_filter tests a sample from the start of the text against a
 * fixed sequence of rules and returns a function pointer; the caller then runs that function on
 * the whole text. match_line serves both the detection and grep_wrapper, so a line that triggers
 * the rule is also one the filter can read. The filters keep no state, and their tables hold views
 * into the input, which has to stay alive until they return.
 */
#include "condense/src/cmds/system/pipe_cmd.hpp"

#include <algorithm>
#include <map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "condense/src/cmds/go/go_cmd.hpp"
#include "condense/src/cmds/js/vitest_cmd.hpp"
#include "condense/src/cmds/php/phpunit_cmd.hpp"
#include "condense/src/cmds/python/mypy_cmd.hpp"
#include "condense/src/cmds/python/pytest_cmd.hpp"
#include "condense/src/cmds/rust/cargo_cmd.hpp"
#include "condense/src/core/text.hpp"

namespace pelunox::condense::pipe_cmd {

namespace {

struct MatchLine {
    std::string_view file, number, content;
};

// file ":" number ":" content, cut at the first two colons; the number is
// one or more ASCII digits, optionally after one "+", fitting in 64 bits.
std::optional<MatchLine> match_line(std::string_view line)
{
    size_t a = line.find(':');
    if (a == std::string_view::npos)
        return std::nullopt;
    size_t b = line.find(':', a + 1);
    if (b == std::string_view::npos)
        return std::nullopt;
    std::string_view number = line.substr(a + 1, b - a - 1);
    if (!utils::parse_u64(number))
        return std::nullopt;
    // For "src/a.cpp:12:int x" this gives "src/a.cpp", "12" and "int x". The number stays text
    // because it is only printed, and the file part may be empty, as in ":5:x".
    return MatchLine{line.substr(0, a), number, line.substr(b + 1)};
}

bool path_like(std::string_view line)
{
    std::string_view t = utils::trim(line);
    // A colon rules a line out, which keeps messages and match lines from passing as paths.
    // "src/main.cpp" qualifies, while a bare "README.md" does not.
    if (t.empty() || t.find(':') != std::string_view::npos)
        return false;
    return t.starts_with('.') || t.starts_with('/') || t.find('/') != std::string_view::npos;
}

std::string_view sample_of(std::string_view output)
{
    if (output.size() <= 1024)
        return output;
    size_t end = 1024;
    // Steps back over UTF-8 continuation bytes so that the cut does not split a character. If a
    // three-byte character starts at byte 1023, byte 1024 is a continuation byte and the sample
    // ends at 1023.
    while (end > 0 && (static_cast<unsigned char>(output[end]) & 0xC0) == 0x80)
        --end;
    return output.substr(0, end);
}

std::string cargo_filter(std::string_view o) { return cargo_cmd::filter_cargo_test(o); }
std::string pytest_filter(std::string_view o) { return pytest_cmd::filter_pytest_output(o); }
std::string phpunit_filter(std::string_view o) { return phpunit_cmd::filter_phpunit_output(o); }
std::string mypy_filter(std::string_view o) { return mypy_cmd::filter_mypy_output(o); }

}  // namespace

// The first rule that fits wins, so the order of the tests matters wherever one text can satisfy
// two of them.
Filter auto_detect_filter(std::string_view output)
{
    std::string_view sample = sample_of(output);
    std::string_view trimmed = utils::trim_start(sample);
    if (utils::contains(sample, "test result:") && utils::contains(sample, "passed;"))
        return cargo_filter;
    if (utils::contains(sample, "=== test session starts"))
        return pytest_filter;
    if (trimmed.starts_with("PHPUnit ") && utils::contains(sample, kPhpunitCredit))
        return phpunit_filter;
    if (trimmed.starts_with('{') && utils::contains(sample, "\"Action\""))
        return go_test_wrapper;
    // Has to come before the match list rule: "a.py:3: error: x" also splits into file, number and
    // content, and would end up in grep_wrapper.
    if (utils::contains(sample, ": error:") && utils::contains(sample, ".py:"))
        return mypy_filter;
    {
        size_t seen = 0;
        bool any = false;
        utils::for_each_line(sample, [&](std::string_view line) {
            // The callback cannot stop the walk, so it ignores the remaining lines once five were
            // seen or one matched. Blank lines count towards the five.
            if (seen >= 5 || any)
                return;
            ++seen;
            if (match_line(line))
                any = true;
        });
        if (any)
            return grep_wrapper;
    }
    if (utils::contains(sample, "\"testResults\"") || utils::contains(sample, "\"numTotalTests\""))
        return vitest_wrapper;
    {
        size_t non_blank = 0, paths = 0;
        utils::for_each_line(sample, [&](std::string_view line) {
            if (utils::trim(line).empty())
                return;
            ++non_blank;
            if (path_like(line))
                ++paths;
        });
        // One line that is not a path is enough to refuse: three paths and a line "done" make 4
        // non-blank lines against 3 paths, and the text passes unchanged.
        if (non_blank >= 3 && paths == non_blank)
            return find_wrapper;
    }
    return identity_filter;
}

std::string grep_wrapper(std::string_view output)
{
    // Files in byte order, each with its matches in input order.
    std::map<std::string_view, std::vector<std::pair<std::string_view, std::string_view>>> files;
    size_t total = 0;
    utils::for_each_line(output, [&](std::string_view line) {
        if (auto m = match_line(line)) {
            files[m->file].emplace_back(m->number, m->content);
            ++total;
        }
    });
    // Without a single match the text is returned untouched. With at least one, lines that do not
    // match are left out of the result.
    if (total == 0)
        return std::string(output);
    std::string out = fmt::format("{} matches in {}F:\n\n", total, files.size());
    for (const auto& [file, matches] : files) {
        out += fmt::format("[file] {} ({}):\n", file, matches.size());
        // Lists at most ten matches per file, while the heading gives the full count: 12 matches
        // print as 10 lines and "+2".
        for (size_t i = 0; i < matches.size() && i < 10; ++i)
            out += fmt::format("  {:>4}: {}\n", matches[i].first, utils::trim(matches[i].second));
        if (matches.size() > 10)
            out += fmt::format("  +{}\n", matches.size() - 10);
        out += "\n";
    }
    return out;
}

std::string find_wrapper(std::string_view output)
{
    std::vector<std::string_view> paths;
    utils::for_each_line(output, [&](std::string_view line) {
        if (!utils::trim(line).empty())
            paths.push_back(line);
    });
    if (paths.empty())
        return std::string(output);
    std::map<std::string_view, std::vector<std::string_view>> dirs;
    for (auto p : paths) {
        // Splits at the last slash: "src/core/a.cpp" goes to "src/core" as "a.cpp". A bare name
        // goes to ".", together with paths like "./a.cpp", and "/etc" has an empty folder name
        // that prints as "/".
        size_t slash = p.rfind('/');
        if (slash == std::string_view::npos)
            dirs["."].push_back(p);
        else
            dirs[p.substr(0, slash)].push_back(p.substr(slash + 1));
    }
    std::string out = fmt::format("{} files in {} dirs:\n\n", paths.size(), dirs.size());
    size_t shown = 0;
    // Shows the first 20 folders in byte order; the heading above counts them all, so 23 folders
    // end with "+3 more dirs".
    for (const auto& [dir, names] : dirs) {
        if (shown == 20)
            break;
        ++shown;
        out += fmt::format("{}/  ({})\n", dir, names.size());
        for (size_t i = 0; i < names.size() && i < 10; ++i)
            out += fmt::format("  {}\n", names[i]);
        if (names.size() > 10)
            out += fmt::format("  +{}\n", names.size() - 10);
    }
    if (dirs.size() > 20)
        out += fmt::format("\n+{} more dirs\n", dirs.size() - 20);
    return out;
}

std::string vitest_wrapper(std::string_view output)
{
    auto r = vitest_cmd::VitestParser::parse(output);
    using PR = parser::ParseResult<parser::TestResult>;
    if (auto* full = std::get_if<PR::Full>(&r.outcome))
        return parser::format_compact(full->value);
    if (auto* degraded = std::get_if<PR::Degraded>(&r.outcome))
        return parser::format_compact(degraded->value);
    // std::get throws if the variant holds another type, so this line relies on Passthrough being
    // what remains after the two tests above. A new outcome type needs its own branch before it.
    return std::get<PR::Passthrough>(r.outcome).text;
}

std::string go_test_wrapper(std::string_view output) { return go_cmd::filter_go_test_json(output); }

std::string identity_filter(std::string_view output) { return std::string(output); }

}  // namespace pelunox::condense::pipe_cmd

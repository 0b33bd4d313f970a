/*
 * Renders a parsed test run as short text, finds the JSON report inside mixed output, and cuts
 * long output to a character limit. extract_json_object returns a view into its argument, which
 * must outlive the result; the other two return strings of their own.
 */
#include "condense/src/parser/test_result.hpp"

#include <fmt/format.h>

#include "condense/src/core/text.hpp"

namespace pelunox::condense::parser {

std::string format_compact(const TestResult& r)
{
    std::string out = fmt::format("PASS ({}) FAIL ({})", r.passed, r.failed);
    if (r.skipped != 0)
        out += fmt::format(" skipped ({})", r.skipped);
    if (!r.failures.empty()) {
        out += "\n";
        size_t n = 0;
        for (const auto& f : r.failures) {
            // n counts the failures already printed, so the loop stops at the sixth; with seven
            // failures the closing line says "+2 more".
            if (n == 5)
                break;
            ++n;
            out += fmt::format("\n{}. {}", n, f.test_name);
            utils::for_each_line(f.error_message, [&](std::string_view line) {
                out += "\n   ";
                out += line;
            });
        }
        if (r.failures.size() > 5)
            out += fmt::format("\n\n... +{} more failures", r.failures.size() - 5);
    }
    if (r.duration_ms)
        out += fmt::format("\n\nTime: {}ms", *r.duration_ms);
    return out;
}

std::optional<std::string_view> extract_json_object(std::string_view text)
{
    size_t start = std::string_view::npos;
    size_t key = text.find("\"numTotalTests\"");
    if (key != std::string_view::npos) {
        // Searching backwards from the key finds the nearest brace, which passes over braces in
        // log text printed earlier.
        size_t brace = text.rfind('{', key);
        start = brace == std::string_view::npos ? 0 : brace;
    } else {
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            size_t end = nl == std::string_view::npos ? text.size() : nl;
            std::string_view line = text.substr(pos, end - pos);
            if (nl != std::string_view::npos && line.ends_with('\r'))
                line.remove_suffix(1);
            if (utils::trim(line).starts_with('{')) {
                // The slice starts at the line, not at its brace, so any indentation before the
                // brace is kept.
                start = pos;
                break;
            }
            if (nl == std::string_view::npos)
                break;
            pos = nl + 1;
        }
        if (start == std::string_view::npos)
            return std::nullopt;
    }
    // Braces inside strings must not count: in {"a":"}"} the quoted brace is skipped and only the
    // last one brings depth back to 0. The escape flag skips the character after a backslash, so
    // \" does not end a string.
    bool in_string = false, escape = false;
    long depth = 0;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        if (escape) {
            escape = false;
            continue;
        }
        if (c == '"') {
            in_string = !in_string;
        } else if (c == '\\') {
            if (in_string)
                escape = true;
        } else if (!in_string && c == '{') {
            ++depth;
        } else if (!in_string && c == '}') {
            --depth;
            if (depth == 0)
                return text.substr(start, i - start + 1);
        }
    }
    return std::nullopt;
}

std::string truncate_output(std::string_view text, uint64_t limit)
{
    size_t count = utils::char_count(text);
    if (count <= limit)
        return std::string(text);
    std::string out(utils::first_chars(text, limit));
    // The notice comes on top of the limit, so the result is longer than limit characters. For
    // 2500 characters and a limit of 2000 it reads "2500 chars → 2000 chars".
    out += fmt::format("\n\n[CONDENSE:PASSTHROUGH] Output truncated ({} chars \u2192 {} chars)", count, limit);
    return out;
}

}  // namespace pelunox::condense::parser

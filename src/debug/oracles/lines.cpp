/*
 * Cuts command output into lines and words and reads counts from it, without copying: the results
 * are views into the caller's text, which must outlive them. Words are parted by Unicode white
 * space, decoded character by character, while lines are parted at the line feed byte alone.
 */
#include "debug/oracles/lines.hpp"

#include <limits>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::debug::oracles {

namespace {

// The byte length of the Unicode white-space character at `at`, or 0.
size_t space_at(std::string_view text, size_t at)
{
    Utf8Char c = utf8_decode(text, at);
    return c.valid && is_unicode_space(c.code) ? c.size : 0;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (nl == std::string_view::npos) {
            if (!line.empty())
                lines.push_back(line);
            break;
        }
        // An empty line inside the text is kept, since the parsers use blank lines as section
        // ends: "a\r\n\nb" gives "a", "" and "b".
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::optional<uint64_t> parse_count(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(ch - '0');
        // Tested before multiplying, so the value cannot wrap: with 1844674407370955161 read so
        // far, a next digit 5 gives the largest 64-bit value and a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view last_word_before(std::string_view line, size_t at)
{
    // A word that `at` cuts through is returned up to the cut; an `at` past the end takes the
    // whole line.
    auto words = fields(line.substr(0, at));
    return words.empty() ? std::string_view{} : words.back();
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0, start = std::string_view::npos;
    while (i < line.size()) {
        size_t space = space_at(line, i);
        if (space) {
            if (start != std::string_view::npos)
                out.push_back(line.substr(start, i - start));
            start = std::string_view::npos;
            i += space;
        } else {
            if (start == std::string_view::npos)
                start = i;
            // Steps at least one byte, so the loop moves on whatever size is reported for an
            // invalid byte.
            i += std::max<size_t>(1, utf8_decode(line, i).size);
        }
    }
    if (start != std::string_view::npos)
        out.push_back(line.substr(start));
    return out;
}

}  // namespace pelunox::debug::oracles

/*
 * Splits a memory file into typed keys and a body. The text between the two markers is walked line
 * by line, and each right-hand side is tried as a list, an integer and a boolean before it is
 * taken as text. There is no error result: whatever fits no form ends up as text, as body or
 * skipped.
 */
#include "memory/frontmatter.hpp"

#include <charconv>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace pelunox::memory {

namespace {

// Strips each end on its own, however many quotes stand there and whether or not they pair up.
std::string_view strip_all(std::string_view s, char quote)
{
    while (!s.empty() && s.front() == quote)
        s.remove_prefix(1);
    while (!s.empty() && s.back() == quote)
        s.remove_suffix(1);
    return s;
}

// Double quotes go first, so single quotes inside double ones are removed too, while double quotes
// inside single ones stay.
std::string unquote(std::string_view s)
{
    return std::string(strip_all(strip_all(s, '"'), '\''));
}

template <typename T>
FmValue fm_value(T v)
{
    FmValue out;
    out.value = std::move(v);
    return out;
}

// The tests see the value with its quotes still on, so a quoted 42 or "true" stays text while the
// bare words become an integer and a boolean.
FmValue read_value(std::string_view v)
{
    if (v.empty())
        return fm_value(std::string());
    if (v.size() >= 2 && v.front() == '[' && v.back() == ']') {
        std::vector<FmValue> items;
        std::string_view inner = v.substr(1, v.size() - 2);
        size_t start = 0;
        for (;;) {
            size_t comma = inner.find(',', start);
            // At the last piece `comma` is npos, and substr cuts the huge count down to the end of
            // the text. Empty pieces are dropped, so [a, , b] has two items and [] none.
            std::string piece = unquote(unicode_trim(inner.substr(start, comma - start)));
            if (!piece.empty())
                items.push_back(fm_value(std::move(piece)));
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        return fm_value(std::move(items));
    }
    if (auto n = parse_decimal_i64(v))
        return fm_value(*n);
    // The lowered copy serves the comparison only; a text value keeps its case.
    std::string lower = ascii_lower(v);
    if (lower == "true" || lower == "false")
        return fm_value(lower == "true");
    return fm_value(unquote(v));
}

}  // namespace

std::optional<int64_t> parse_decimal_i64(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    // This check also stops "+-5": with the "+" taken off, from_chars alone would accept the rest
    // as -5.
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // from_chars takes a "-" but not a "+".
    std::string_view parse = text.front() == '+' ? digits : text;
    int64_t out = 0;
    auto [end, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), out);
    // A number past the range fails here as well, so 9223372036854775808 gives nothing instead of
    // a wrapped value.
    if (ec != std::errc() || end != parse.data() + parse.size())
        return std::nullopt;
    return out;
}

std::optional<int64_t> FmValue::as_int() const
{
    if (const auto* n = std::get_if<int64_t>(&value))
        return *n;
    if (const auto* t = text())
        return parse_decimal_i64(unicode_trim(*t));
    return std::nullopt;
}

std::vector<std::string> FmValue::texts() const
{
    std::vector<std::string> out;
    if (const auto* items = list())
        for (const auto& item : *items)
            if (const auto* t = item.text())
                out.push_back(*t);
    return out;
}

Frontmatter parse_frontmatter(std::string_view text)
{
    Frontmatter fm;
    if (text.size() < 3 || !text.starts_with("---")) {
        fm.body = std::string(text);
        return fm;
    }
    // The search starts behind the opening marker, so a text of just "---" has no close and is all
    // body.
    size_t close = text.find("---", 3);
    if (close == std::string_view::npos) {
        fm.body = std::string(text);
        return fm;
    }
    std::string_view head = text.substr(3, close - 3);
    fm.body = std::string(text.substr(close + 3));
    size_t start = 0;
    // After a final newline `start` equals head.size(); substr allows that and yields an empty
    // line, which is skipped.
    while (start <= head.size()) {
        size_t nl = head.find('\n', start);
        std::string_view line = head.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = unicode_trim(line);
        if (!line.empty() && line.front() != '#') {
            // Only the first "=" separates, so "a = b=c" gives the key a the value "b=c".
            size_t eq = line.find('=');
            if (eq != std::string_view::npos) {
                std::string key(unicode_trim(line.substr(0, eq)));
                fm.keys.insert_or_assign(std::move(key), read_value(unicode_trim(line.substr(eq + 1))));
            }
        }
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return fm;
}

}  // namespace pelunox::memory

/*
 * Trims views, lower-cases ASCII and reads digits and decimal numbers, one byte at a time. The
 * trims copy nothing: they return a slice of the caller's buffer, valid only as long as that text
 * is. parse_decimal checks the whole syntax itself and leaves just the conversion to strtod.
 */
#include "core/text/ascii.hpp"

#include <cstdlib>

namespace pelunox {

std::string_view ascii_trim(std::string_view text) { return ascii_trim_end(ascii_trim_start(text)); }

std::string_view ascii_trim_start(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view ascii_trim_end(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view trim_blanks_and_newlines(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view trim_ows(std::string_view text)
{
    while (!text.empty() && is_ows(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    // Bytes of a multi-byte UTF-8 character fall outside A to Z whether char is signed or not, so
    // they pass through whole.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<double> parse_decimal(std::string_view s)
{
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // are refused.
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        // An exponent mark needs at least one digit after it: "1e5" passes, "1e" and "1e+" do not.
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    // strtod needs a terminating zero, which a view does not promise. A number too large for a
    // double, such as "1e999", comes back as infinity, not as nothing.
    const std::string copy(s);
    return std::strtod(copy.c_str(), nullptr);
}

}  // namespace pelunox

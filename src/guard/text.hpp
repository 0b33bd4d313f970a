#pragma once
// Small text helpers of the guard: character decoding, the quoted form that
// verdicts use, and ASCII case folding.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text/ascii.hpp"

namespace pelunox::guard {

// One decoded character of a UTF-8 text: the code point (U+FFFD for a
// malformed sequence) and the number of bytes it took.
struct Utf8Char {
    char32_t cp;
    size_t len;
};
Utf8Char decode_at(std::string_view s, size_t i);

// ASCII letters lowered; every other byte kept.
using ::pelunox::ascii_lower;
bool iequals_ascii(std::string_view a, std::string_view b);

// The text as a string literal: in double quotes, with backslash, double
// quote, tab, carriage return, line feed and NUL written as \\ \" \t \r \n
// \0 and other non-printable characters as \u{hex}.
std::string quote(std::string_view s);

}  // namespace pelunox::guard

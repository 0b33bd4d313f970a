#pragma once
// Byte-level text helpers for ASCII syntax (numbers, names, escapes) inside
// text that may be UTF-8: bytes outside ASCII are never touched.

#include <string>
#include <string_view>

namespace pelunox {

// The text without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view ascii_trim(std::string_view text);

// Whether the text is empty or ASCII white space only.
inline bool ascii_blank(std::string_view text) { return ascii_trim(text).empty(); }

// ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// The value of one hexadecimal digit (either case); -1 for any other byte.
int hex_digit_value(char c);

}  // namespace pelunox

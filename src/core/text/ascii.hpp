#pragma once
// Byte-level text helpers for ASCII syntax (numbers, names, escapes) inside
// text that may be UTF-8: bytes outside ASCII are never touched.

#include <optional>
#include <string>
#include <string_view>

namespace pelunox {

// ASCII white space: space, \t, \n, \v, \f, \r (what std::isspace means in
// the C locale).
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without ASCII white space at either end, the start or the end.
std::string_view ascii_trim(std::string_view text);
std::string_view ascii_trim_start(std::string_view text);
std::string_view ascii_trim_end(std::string_view text);

// The text without spaces, tabs, carriage returns and line feeds at either
// end; form feeds and vertical tabs are kept (lines of protocols and of
// program output).
std::string_view trim_blanks_and_newlines(std::string_view text);

// The text without the spaces and tabs HTTP allows around a header value or
// a parameter (its optional white space).
inline bool is_ows(char c) { return c == ' ' || c == '\t'; }
std::string_view trim_ows(std::string_view text);

// Whether the text is empty or ASCII white space only.
inline bool ascii_blank(std::string_view text) { return ascii_trim(text).empty(); }

// ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// The value of one hexadecimal digit (either case); -1 for any other byte.
int hex_digit_value(char c);

// A plain decimal number: an optional sign, digits with an optional
// fraction, an optional exponent, and nothing else (no white space, no hex,
// no "inf" or "nan"); nothing for any other text.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace pelunox

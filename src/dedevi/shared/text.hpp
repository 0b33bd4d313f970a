#pragma once
// Text helpers the readers share: cleaning raw runs before they enter the
// model, collapsing white space, and reading bytes as UTF-8 with U+FFFD for
// what does not decode.

#include <string>
#include <string_view>
#include <vector>

namespace pelunox::dedevi::text {

// No-break space, line ends -> space; soft hyphen, zero-width space, BOM,
// other C0 and C1 controls dropped; tabs kept. Nothing trimmed.
std::string clean_text(std::string_view text);
// The same for code points (surrogates and values past U+10FFFF as U+FFFD),
// written as UTF-8.
std::string clean_text(std::u32string_view text);
// Every run of Unicode white space becomes one space. Nothing trimmed.
std::string collapse_ws(std::string_view text);
// collapse_ws(clean_text(text)), in one copy where neither changes anything:
// printable ASCII with no two spaces in a row, most runs of a document.
std::string clean_collapsed(std::string_view text);
// The same of a string the caller lets go: itself where nothing changes.
std::string clean_collapsed(std::string&& text);
// Space, tab, line feed, carriage return.
inline bool is_xml_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_valid_utf8(std::string_view bytes);
// The code points of UTF-8 text (invalid bytes as U+FFFD).
std::u32string to_u32(std::string_view text);
std::string from_u32(std::u32string_view text);
// ASCII case-insensitive equality.
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace pelunox::dedevi::text

#pragma once
// Unicode white space in UTF-8 text: the White_Space property and trimming by
// it. Only well-formed sequences count as characters here; a malformed byte
// is never white space, so a trim stops at it and keeps it.

#include <string_view>

namespace pelunox {

// The code points of Unicode's White_Space property (U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool is_unicode_space(char32_t cp);

// The text without Unicode white space at the start, the end, or both.
std::string_view unicode_trim_start(std::string_view text);
std::string_view unicode_trim_end(std::string_view text);
std::string_view unicode_trim(std::string_view text);

// Whether the text is empty or Unicode white space only.
inline bool unicode_blank(std::string_view text) { return unicode_trim_start(text).empty(); }

}  // namespace pelunox

#pragma once
// Display width of text in terminal columns: the one measure every terminal
// layout (wrapping, tables, frames, cursor positions) is made with.

#include <cstddef>
#include <string_view>

namespace pelunox::unicode {

// Columns one character takes: 0 for controls (C0, DEL, C1) and the
// zero-width marks of the table, 2 for the wide East Asian and emoji blocks,
// 1 for everything else.
unsigned char_width(char32_t c);

// The sum of char_width over the characters of UTF-8 text. A byte that
// starts no well-formed character counts as U+FFFD (one column).
size_t str_width(std::string_view s);

}  // namespace pelunox::unicode

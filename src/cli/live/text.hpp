#pragma once
// Small text functions of the live region: the lines of a text, its last
// lines, a line cut to a display width, the sequence that wipes a drawn
// tail, and the number of terminal rows text takes once wrapped at a width.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelunox::cli::live {

// The lines of a text: split at each line feed, a carriage return before it
// ending the line with it; no text, no lines; a last line feed adds no
// empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// The last `rows` lines of the text (all when rows is 0 or enough) and
// their count. Lines are split at every line feed.
std::pair<std::string, std::size_t> clamp_tail(std::string_view text, std::size_t rows);

// The text whole when width is 0 or it fits; else the characters that fit
// in width - 1 columns followed by "…".
std::string clip_to(std::string_view text, std::size_t width);

// Carriage return, cursor up lines - 1 rows (when 2 or more), erase to the
// end of the screen; empty for 0 lines.
std::string erase_seq(std::size_t lines);

// Display width of a line, escape sequences (CSI and OSC) not counted.
std::size_t visible_width(std::string_view line);

// Terminal rows the text takes at `cols` columns: each line at least one
// row, a wider line as many rows as it wraps into (cols 0: one per line).
std::size_t screen_rows(std::string_view text, std::size_t cols);

}  // namespace pelunox::cli::live

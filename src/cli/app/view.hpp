#pragma once
// Pieces of the widget interface's view that hold no state: the block-letter
// logo and its fitting into a smaller area, the input box's wrapping and
// caret placement on display widths.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/term/buffer.hpp"

namespace pelunox::cli::app {

namespace view {

// 28 lines of "#" and blanks.
const std::vector<std::string>& logo();

// Shrinks the lines by whole factors so they fit max_w x max_h; a cell is
// "#" when any cell it covers is.
std::vector<std::string> fit_logo(const std::vector<std::string>& lines, size_t max_w, size_t max_h);

// Paints the "#" cells of a line from column x; blanks leave cells alone.
void draw_logo_line(term::Buffer& buf, uint16_t x, uint16_t y, std::string_view line, const term::Style& style);

}  // namespace view

namespace input {

std::vector<std::string> wrap_phys(std::string_view line, size_t w);
std::vector<std::string> wrap_input(std::string_view text, size_t w);
// (row, column) of the caret at byte `caret` in wrap_input(text, w).
std::pair<size_t, size_t> cursor_pos(std::string_view text, size_t caret, size_t w);

}  // namespace input

}  // namespace pelunox::cli::app

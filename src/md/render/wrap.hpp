#pragma once
// Word wrapping of styled spans to a column width, and the width of a line
// that already carries escape sequences.

#include <string>
#include <string_view>
#include <vector>

#include "md/render/style.hpp"

namespace pelunox::md::render {

// The spans broken into lines of at most `width` columns (at the last space,
// or inside a word longer than the line); every styled run is closed before
// its line ends. A line feed in the text always ends a line.
std::vector<std::string> wrap(const std::vector<Span>& spans, size_t width);

// The same lines appended to `out`, each followed by a line feed.
void wrap_into(const std::vector<Span>& spans, size_t width, std::string& out);

// Display width of a rendered line: SGR sequences ("\x1b[...m") and
// hyperlink markers ("\x1b]...\x1b\\") count nothing.
size_t marker_display_width(std::string_view text);

// Appends `unit` n times (frames and rules: one copy a doubling).
void append_repeated(std::string& out, std::string_view unit, size_t n);

// a - b, or 0 when b is larger.
inline size_t sat_sub(size_t a, size_t b) { return a > b ? a - b : 0; }

}  // namespace pelunox::md::render

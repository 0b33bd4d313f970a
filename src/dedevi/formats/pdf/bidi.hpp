#pragma once
// Right-to-left text of a PDF line back in reading order. The extractor
// gives a line's characters as they sit on the page, left to right; a
// reader of Persian, Arabic or Hebrew reads them the other way. The line is
// put back into logical order by the Unicode bidirectional algorithm run in
// reverse (the line's base direction is that of most of its strong
// characters), and Arabic presentation forms (the shaped glyph codes some
// producers map their glyphs to) are undone to the letters.

#include <string>
#include <string_view>

namespace pelunox::dedevi::pdf {

// True when the text holds a right-to-left letter or an Arabic
// presentation form; other text is left as it is.
bool needs_reordering(std::string_view text);

struct LogicalText {
    std::string text;
    bool right_to_left = false;  // the line's base direction
};

enum class Direction { ByLetters, LeftToRight, RightToLeft };

// The logical order of a line in visual order, presentation forms undone;
// its base direction as given, or that of most of its strong letters.
LogicalText to_logical(std::string_view visual, Direction direction = Direction::ByLetters);

// Presentation forms undone to the letters; nothing else changes.
std::string unshape(std::string_view text);

}  // namespace pelunox::dedevi::pdf

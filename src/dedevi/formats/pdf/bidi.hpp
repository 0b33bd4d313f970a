#pragma once
// Right-to-left text of a PDF line back in reading order. The extractor
// gives a line's characters as they sit on the page, left to right; a
// reader of Persian, Arabic or Hebrew reads them the other way. The line is
// put back into logical order by the Unicode bidirectional algorithm run in
// reverse (the line's base direction is that of most of its strong
// characters), and Arabic presentation forms (the shaped glyph codes some
// producers map their glyphs to) are undone to the letters.

#include <memory>
#include <optional>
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

// A line's base direction: that of most of its strong letters; that, or
// right to left when the line ends at its right in right-to-left text
// among lines written right to left (`AmidRightToLeft`); or as given.
enum class Direction { ByLetters, AmidRightToLeft, LeftToRight, RightToLeft };

// How a producer mapped the glyphs of brackets drawn in right-to-left
// text, which are drawn mirrored: to the characters of reading order (a
// pair reads ")...(" left to right), or to the characters the glyphs
// show ("(...)"), which are mirrored back. By the line's own pairs, the
// characters of reading order when they say nothing.
enum class Mirroring { ByLine, AsRead, Drawn };

// Whether most of the strong letters of a line are written right to left.
bool reads_right_to_left(std::string_view visual);

// The pairs of brackets of a right-to-left line that tell either way.
struct BracketEvidence {
    unsigned as_read = 0;
    unsigned drawn = 0;
};
BracketEvidence bracket_evidence(std::string_view visual, Direction direction = Direction::ByLetters);

// The logical order of a line in visual order, presentation forms undone,
// and its base direction.
// The line's own brackets decide its mirroring when they tell; else
// `mirroring` does.
LogicalText to_logical(std::string_view visual, Direction direction = Direction::ByLetters,
                       Mirroring mirroring = Mirroring::ByLine);

// A line in visual order read once for what its page asks of it: its
// direction, its brackets' evidence and its logical order. The text it is
// made from must outlive it.
class VisualLine {
public:
    explicit VisualLine(std::string_view visual);
    ~VisualLine();
    VisualLine(const VisualLine&) = delete;
    VisualLine& operator=(const VisualLine&) = delete;

    // As needs_reordering and reads_right_to_left say of its text.
    bool needs_reordering() const { return needs_; }
    bool reads_right_to_left() const;
    BracketEvidence bracket_evidence(Direction direction = Direction::ByLetters) const;
    LogicalText to_logical(Direction direction = Direction::ByLetters, Mirroring mirroring = Mirroring::ByLine) const;

    struct Parts;

private:
    bool right_to_left(Direction direction) const;
    const Parts& parts() const;

    std::string_view visual_;
    bool needs_ = false;
    mutable std::optional<bool> base_right_to_left_;  // found when first asked for
    std::unique_ptr<Parts> parts_;  // the UTF-16 text and what was found in it
};

// Presentation forms undone to the letters; nothing else changes.
std::string unshape(std::string_view text);

}  // namespace pelunox::dedevi::pdf

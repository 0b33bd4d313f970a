#include "core/text/utf8.hpp"
#include "dedevi/formats/pdf/bidi.hpp"
#include "dedevi/formats/pdf/layout.hpp"
#include "dedevi/formats/pdf/layout_parts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>

namespace pelunox::dedevi::pdf {

namespace {

// Lines with right-to-left text in reading order. A line whose brackets
// do not tell how the producer mapped their glyphs goes by those of the
// page's other lines, which one producer wrote alike, and a page whose
// lines do not tell by the pages before (`seen`).
//
// On a page most of whose lines are written right to left, a line whose
// letters are mostly Latin but which ends at its right in right-to-left
// text or digits is read right to left too (a heading "۱.۳ کلاف AMS-LaTeX").
// Whether a text holds a letter of a script written in either direction
// (a Latin one, or one that needs reordering).
bool has_letters(std::string_view text)
{
    return needs_reordering(text) ||
           std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; });
}

}  // namespace

void put_in_reading_order(PageLines& page, BracketEvidence* seen)
{
    // Each line that needs it is read once, for all that is asked of it.
    std::vector<std::unique_ptr<VisualLine>> visual(page.lines.size());
    size_t leftwards = 0, rightwards = 0;
    for (size_t i = 0; i < page.lines.size(); ++i) {
        const Line& line = page.lines[i];
        if (needs_reordering(line.text))
            visual[i] = std::make_unique<VisualLine>(line.text);
        if (visual[i] && visual[i]->reads_right_to_left())
            ++leftwards;
        else if (std::any_of(line.text.begin(), line.text.end(),
                             [](char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }))
            ++rightwards;
    }
    const Direction base = leftwards > rightwards ? Direction::AmidRightToLeft : Direction::ByLetters;
    BracketEvidence evidence;
    for (const auto& line : visual) {
        if (!line)
            continue;
        const BracketEvidence own = line->bracket_evidence(base);
        evidence.as_read += own.as_read;
        evidence.drawn += own.drawn;
    }
    const BracketEvidence& told = evidence.drawn == evidence.as_read && seen ? *seen : evidence;
    const Mirroring mirroring = told.drawn > told.as_read ? Mirroring::Drawn : Mirroring::AsRead;
    if (seen) {
        seen->as_read += evidence.as_read;
        seen->drawn += evidence.drawn;
    }
    for (size_t i = 0; i < page.lines.size(); ++i) {
        Line& line = page.lines[i];
        // A Latin title numbered in Persian or Arabic-Indic digits at its
        // right ("XY-pic ۴.۵") on a page with lines written right to left
        // (however much code it shows besides): its number is read first.
        // The algorithm takes such digits for left-to-right text beside
        // the title.
        if (visual[i] && leftwards > 0) {
            const size_t space = line.text.rfind(' ');
            const std::string_view number =
                space == std::string::npos ? std::string_view() : std::string_view(line.text).substr(space + 1);
            bool latin = false, other = false;
            for (size_t at = 0; at < space && !other;) {
                const auto c = static_cast<unsigned char>(line.text[at]);
                if (c < 0x80) {
                    latin = latin || static_cast<unsigned>((c | 0x20) - 'a') < 26u;
                    ++at;
                    continue;
                }
                const Utf8Char u = utf8_decode(line.text, at);
                at += u.size;
                other = true;
            }
            if (!number.empty() && static_cast<unsigned char>(number[0]) >= 0x80 && bare_number(number) && latin &&
                !other) {
                visual[i].reset();
                line.text = std::string(number) + ' ' + line.text.substr(0, space);
                line.right_to_left = true;
                continue;
            }
        }
        if (!visual[i])
            continue;
        LogicalText logical = visual[i]->to_logical(base, mirroring);
        visual[i].reset();  // it reads the line's text, which changes now
        line.text = std::move(logical.text);
        line.right_to_left = logical.right_to_left;
        // A piece (a table's cell) reads in its own direction, by its own
        // letters: a Persian cell of a line with more Latin letters keeps
        // a backslash it starts with at its start. One without letters of
        // either direction goes by the line.
        const Direction direction = logical.right_to_left ? Direction::RightToLeft : Direction::LeftToRight;
        if (line.pieces.size() > 1)  // one piece is let go
            for (auto& piece : line.pieces)
                piece.text =
                    to_logical(piece.text, has_letters(piece.text) ? Direction::ByLetters : direction, mirroring).text;
    }
}

}  // namespace pelunox::dedevi::pdf

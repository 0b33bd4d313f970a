#include "dedevi/formats/pdf/layout.hpp"
#include "core/text/utf8.hpp"
#include "core/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>

#include <libdeflate.h>

#include "dedevi/conversion.hpp"
#include "dedevi/formats/pdf/bidi.hpp"
#include "dedevi/formats/pdf/markers.hpp"
#include "dedevi/formats/pdf/tables.hpp"
#include "dedevi/render/markdown/document.hpp"
#include "dedevi/shared/list_build.hpp"
#include "dedevi/shared/text.hpp"

namespace pelunox::dedevi::pdf {

namespace {

constexpr double kColumnGap = 2.0;  // word heights

// Sizes are compared in half points. A file can give any size at all: one
// beyond every page counts as the largest there is and one that is not a
// number as none, so that the tallies and rank keys made of them stay in
// range.
long half_points(double size)
{
    constexpr double kLargest = 1e9;
    if (std::isnan(size))
        return 0;
    return std::lround(std::clamp(size * 2, -kLargest, kLargest));
}

double word_size(const Word& w) { return w.font_size > 0 ? w.font_size : w.height; }

bool blank(std::string_view text)
{
    for (char c : text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'))
            return false;
    return true;
}

// One space between two words, or as many as the gap holds characters
// between two words in a fixed-width font (code lines up by them).
size_t spaces_between(const Word& before, const Word& after, double gap)
{
    if (!before.monospace || !after.monospace || before.width <= 0)
        return 1;
    const size_t chars = utf8_char_count(before.text);
    if (chars == 0)
        return 1;
    return static_cast<size_t>(std::clamp(std::lround(gap * double(chars) / before.width), 1L, 200L));
}

// The line made of the words `words[order[k]]` for k in [first, last): a
// space where the words' boxes leave a gap or a word says one follows, a
// new piece where the gap is a column's. Its text is written once into room
// for all of it; `sizes` (half points -> characters, in the order first
// met) is the caller's, reused from line to line.
Line build_line(std::span<const Word> words, const std::vector<uint32_t>& order, size_t first, size_t last,
                std::vector<std::pair<long, size_t>>& sizes)
{
    Line line;
    size_t bytes = last - first;  // a space after each word at most
    for (size_t k = first; k < last; ++k)
        bytes += words[order[k]].text.size();
    line.text.reserve(bytes);
    sizes.clear();
    size_t chars = 0, bold_chars = 0, mono_chars = 0, heading_chars = 0;
    uint8_t heading = 0;
    size_t piece_start = 0;  // where the open piece's text starts in the line's
    double right = 0;
    bool space_pending = false;
    // The words of a line mostly share their size: its half points are
    // worked out when it changes.
    double last_size = std::numeric_limits<double>::quiet_NaN();
    long last_half_points = 0;
    for (size_t k = first; k < last; ++k) {
        const Word& w = words[order[k]];
        if (k == first) {
            line.pieces.push_back({{}, w.x, w.x});
            line.left = w.x;
            line.top = w.y;
            line.bottom = w.y + w.height;
        } else {
            const double gap = w.x - right;
            if (space_pending || gap > 0.15 * std::max(w.height, 1.0)) {
                if (gap > kColumnGap * std::max(w.height, 1.0)) {
                    line.pieces.back().text = line.text.substr(piece_start);
                    line.text.push_back(' ');
                    piece_start = line.text.size();
                    line.pieces.push_back({{}, w.x, w.x});
                } else {
                    line.text.append(spaces_between(words[order[k - 1]], w, gap), ' ');
                }
            }
            line.left = std::min(line.left, w.x);
            line.top = std::min(line.top, w.y);
            line.bottom = std::max(line.bottom, w.y + w.height);
        }
        line.text += w.text;
        right = w.x + w.width;
        line.pieces.back().right = right;
        space_pending = w.space_after;
        if (const double s = word_size(w); !(s == last_size)) {
            last_size = s;
            last_half_points = half_points(s);
        }
        const long size = last_half_points;
        auto tally = std::find_if(sizes.begin(), sizes.end(), [&](const auto& s) { return s.first == size; });
        if (tally == sizes.end())
            sizes.emplace_back(size, w.text.size());
        else
            tally->second += w.text.size();
        chars += w.text.size();
        if (w.bold)
            bold_chars += w.text.size();
        if (w.monospace)
            mono_chars += w.text.size();
        if (w.heading) {
            heading_chars += w.text.size();
            heading = w.heading;
        }
    }
    // A line of one piece keeps its text once: the piece's is the line's.
    if (line.pieces.size() > 1)
        line.pieces.back().text = line.text.substr(piece_start);
    // The size of most of its characters; of two with as many, the larger.
    const std::pair<long, size_t>* most = nullptr;
    for (const auto& size : sizes)
        if (!most || size.second > most->second || (size.second == most->second && size.first > most->first))
            most = &size;
    line.size = most ? double(most->first) / 2 : 0;
    line.bold = bold_chars * 2 > chars;
    line.monospace = mono_chars * 2 > chars;
    line.heading = heading_chars * 2 > chars ? heading : 0;
    line.right = right;
    return line;
}

// A paragraph, or a table when `table` holds the run of a page's lines.
struct Paragraph {
    std::string text;
    double size = 0;
    bool bold = false;
    size_t lines = 0;
    double left = 0;
    const PageLines* page = nullptr;
    std::optional<TableRun> table;
    std::vector<TablePart> more;  // the table's rows on the pages after
    std::optional<Marker> marker;
    bool note = false;  // a footnote of its page
    std::optional<size_t> entry;         // the outline entry whose title it starts
    bool gapped = false;                 // its first line is split by wide gaps (a label and its value)
    double far_left = 0, far_right = 0;  // the extent of its lines
    // A code block: its lines in a fixed-width font as they stand, an empty
    // one where the block leaves a line blank.
    bool code = false;
    std::vector<Piece> code_lines;
    uint8_t tagged = 0;  // the tagged heading level of its lines (0: none)
    bool entry_by_piece = false;  // the entry's title is its first line's first piece
    bool right_to_left = false;   // its first line is written right to left
    bool hanging = false;         // its second line stands in from its first (a bibliography's entry)
};

// How far in a list item starts, in its line's direction: from the left,
// or for a line written right to left from the right.
double indent_of(const Paragraph& p) { return p.right_to_left ? -p.far_right : p.left; }

// A code block's text: each line indented by as many characters as it
// starts right of the block's leftmost line.
std::string code_text(const std::vector<Piece>& lines)
{
    double left = std::numeric_limits<double>::max(), advance = 0;
    size_t widest = 0;
    for (const Piece& line : lines) {
        if (line.text.empty())
            continue;
        left = std::min(left, line.left);
        const size_t chars = utf8_char_count(line.text);
        if (chars > widest) {
            widest = chars;
            advance = (line.right - line.left) / double(chars);
        }
    }
    std::string out;
    for (const Piece& line : lines) {
        if (!out.empty())
            out += '\n';
        if (line.text.empty())
            continue;
        if (advance > 0)
            out.append(static_cast<size_t>(std::clamp(std::lround((line.left - left) / advance), 0L, 200L)), ' ');
        out += line.text;
    }
    return out;
}

// Text that ends a sentence, so that the next page starts a new paragraph.
bool ends_sentence(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty())
        return true;
    for (std::string_view end : {".", "!", "?", ":", ";", "\"", ")", "\u201D", "\u00BB", "\u061F", "\u06D4", "\u3002"})
        if (text.ends_with(end))
            return true;
    return false;
}

// A paragraph that may take no more lines: one that has reached
// kSentenceCharacters ends with the first line that ends a sentence, and
// none grows past kMostCharacters, whatever comes next. Lines that nothing
// tells apart (a dense page with no space, indent or short line between
// its paragraphs, a listing without sentences) so become paragraphs of a
// length a reader can take in, never one line as long as the document.
constexpr size_t kSentenceCharacters = 1500;
constexpr size_t kMostCharacters = 2000;

size_t characters(std::string_view text);

bool too_long(std::string_view paragraph, std::string_view next)
{
    if (paragraph.size() + next.size() < kSentenceCharacters)  // fewer bytes than that are fewer characters too
        return false;
    const size_t count = characters(paragraph);
    return count + 1 + characters(next) > kMostCharacters || (count >= kSentenceCharacters && ends_sentence(paragraph));
}

// The extent of the column a line stands in: of the page's lines of its
// size that start within three of its ems of it, up to the text of
// another column beside it (a long line within two lines of its height,
// left or right of it), which the lines across the page above or below
// the columns pass.
struct Measure {
    double left = 0, right = 0;
    bool in_columns = false;  // another column's text stands beside it
};

std::vector<Measure> measures_of(const PageLines& page)
{
    std::vector<Measure> out(page.lines.size());
    // Each line's size in half points, rounded once, not for every pair.
    std::vector<long> halves(page.lines.size());
    for (size_t i = 0; i < page.lines.size(); ++i)
        halves[i] = half_points(page.lines[i].size);
    for (size_t i = 0; i < page.lines.size(); ++i) {
        const Line& a = page.lines[i];
        const double reach = 3 * (a.size > 0 ? a.size : std::max(a.bottom - a.top, 1.0));
        Measure m{a.left, a.right};
        double left_bound = std::numeric_limits<double>::lowest(), right_bound = std::numeric_limits<double>::max();
        const double em = reach / 3;
        for (size_t j = 0; j < page.lines.size(); ++j) {
            const Line& b = page.lines[j];
            const bool near =
                a.right_to_left ? std::abs(b.right - a.right) <= reach : std::abs(b.left - a.left) <= reach;
            if (near && b.pieces.empty() && halves[j] == halves[i]) {
                m.left = std::min(m.left, b.left);
                m.right = std::max(m.right, b.right);
            }
            const double height = a.bottom - a.top;
            if (b.top < a.bottom + 2 * height && a.top - 2 * height < b.bottom && b.right - b.left >= 8 * em) {
                if (b.left >= a.right)
                    right_bound = std::min(right_bound, b.left);
                else if (b.right <= a.left)
                    left_bound = std::max(left_bound, b.right);
            }
        }
        m.in_columns = right_bound < std::numeric_limits<double>::max() ||
                       left_bound > std::numeric_limits<double>::lowest();
        m.right = std::max(a.right, std::min(m.right, right_bound));
        m.left = std::min(a.left, std::max(m.left, left_bound));
        out[i] = m;
    }
    return out;
}

// Whether `b`, set at the line distance of paragraph `p` whose last line
// is `a` in `column`, starts a paragraph all the same: `b` is split by
// wide gaps, its first line is indented where the lines before were
// not, or `a` ends short of the paragraph's measure (a sentence ending in
// its last quarter, anything in its last half). Written right to left, the
// line's start is its right.
bool breaks_word(std::string_view line, std::string_view next);

// A reference's label at the start of a line: "[12] ".
bool reference_label(std::string_view text)
{
    size_t i = 1;
    while (i < text.size() && i <= 3 && text[i] >= '0' && text[i] <= '9')
        ++i;
    return text.size() > i + 1 && text[0] == '[' && i > 1 && text[i] == ']' && text[i + 1] == ' ';
}

bool starts_paragraph(const Paragraph& p, const Line& a, const Line& b, const Measure& column)
{
    const double em = a.size > 0 ? a.size : std::max(a.bottom - a.top, 1.0);
    // A paragraph that goes on from one column into the next is measured
    // by the column its line stands in.
    const double left =
        column.in_columns ? std::min(b.left, column.left) : std::min({p.far_left, b.left, column.left});
    const double right =
        column.in_columns ? std::max(b.right, column.right) : std::max({p.far_right, b.right, column.right});
    const double width = right - left;
    const bool rtl = a.right_to_left && b.right_to_left;
    const double a_start = rtl ? right - a.right : a.left - left;
    const double b_start = rtl ? right - b.right : b.left - left;
    const double a_end = rtl ? a.left - left : right - a.right;  // room left at the line's end
    // A word broken at the line's end goes on on the next line, whatever
    // else that line holds.
    if (!rtl && breaks_word(a.text, b.text))
        return false;
    // A line split by wide gaps (a label and its value, a row whose cells
    // line up with no other row) starts a paragraph; the lines after it
    // may go on with it (a label whose text wraps under it), and say
    // little by their ends.
    if (!b.pieces.empty())
        return true;
    // Entries set with a hanging indent, a bibliography's: in a paragraph
    // whose lines after the first stand in from it, a line back at the
    // first one's start after a sentence's end, or with a reference's
    // label ("[12]"), starts the next entry. So does a label after an
    // entry that starts with one, where the entry's sentence ended or
    // the label stands out from the line above (the entry began on the
    // page before).
    if (!rtl && p.hanging && a.left - p.left >= 0.5 * em && a.left - p.left <= 3 * em &&
        std::fabs(b.left - p.left) < 0.5 * em && (ends_sentence(a.text) || reference_label(b.text)))
        return true;
    if (!rtl && reference_label(b.text) && reference_label(p.text) &&
        (ends_sentence(a.text) || (a.left - b.left >= 0.5 * em && a.left - b.left <= 3 * em)))
        return true;
    if (p.lines >= 2 && a_start < 0.5 * em && b_start > a_start + em && b_start < 0.25 * width)
        return true;
    if (width < 10 * em || !a.pieces.empty())
        return false;
    return a_end > 0.5 * width || (a_end > 0.25 * width && ends_sentence(a.text));
}

// The size of most characters of the document.
long body_size(const KeptPages& pages)
{
    long body = 0;
    size_t most = 0;
    for (const auto& [size, chars] : pages.bytes_by_size())
        if (chars > most) {
            most = chars;
            body = size;
        }
    return body;
}

bool starts_note(std::string_view text)
{
    return !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text.starts_with("*") ||
                             text.starts_with("\u2020") || text.starts_with("\u2021"));
}

// "1Source" (a raised note number set close to its text) as "1 Source".
std::string spaced_note_number(std::string text)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits > 0 && digits < text.size() && text[digits] != ' ' && text[digits] != '.' && text[digits] != ')')
        text.insert(digits, 1, ' ');
    return text;
}

// The footnotes of a page: its last lines, set smaller than the body text,
// from the first of them that starts with a note's number or sign.
size_t first_note_line(const PageLines& page, long body)
{
    size_t first = page.lines.size();
    while (first > 0 && double(half_points(page.lines[first - 1].size)) < 0.9 * double(body))
        --first;
    if (first == 0 || first == page.lines.size())
        return page.lines.size();
    for (size_t k = first; k < page.lines.size(); ++k)
        if (starts_note(page.lines[k].text))
            return k;
    return page.lines.size();
}

}  // namespace

std::string_view classification_name(Classification classification)
{
    switch (classification) {
    case Classification::TextBased:
        return "TextBased";
    case Classification::Scanned:
        return "Scanned";
    case Classification::ImageBased:
        return "ImageBased";
    case Classification::Mixed:
        return "Mixed";
    }
    return "TextBased";
}

namespace {

size_t characters(std::string_view text)
{
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The text of a line's only piece, which was left to the line's.
void spell_out(Line& l)
{
    if (l.pieces.size() == 1)
        l.pieces.front().text = l.text;
}

// Line `b` put into line `a` beside it, left or right of it as it stands: a
// piece of its own when `apart` or when the gap between them is a column's.
// The line's size and looks are those of the longer of the two.
void join_beside(Line& a, Line&& b, bool apart)
{
    spell_out(a);
    spell_out(b);
    const bool b_left = b.right <= a.left;
    Line& left = b_left ? b : a;
    Line& right = b_left ? a : b;
    const double gap = right.left - left.right;
    const double height = std::max({a.bottom - a.top, b.bottom - b.top, 1.0});
    std::string text = left.text;
    text += ' ';
    text += right.text;
    std::vector<Piece> pieces = std::move(left.pieces);
    if (apart || gap > kColumnGap * height || pieces.empty() || right.pieces.empty()) {
        for (auto& piece : right.pieces)
            pieces.push_back(std::move(piece));
    } else {
        pieces.back().text += ' ';
        pieces.back().text += right.pieces.front().text;
        pieces.back().right = right.pieces.front().right;
        for (size_t k = 1; k < right.pieces.size(); ++k)
            pieces.push_back(std::move(right.pieces[k]));
    }
    if (b.text.size() > a.text.size()) {
        a.size = b.size;
        a.bold = b.bold;
        a.monospace = b.monospace;
        a.heading = b.heading;
    }
    a.left = std::min(a.left, b.left);
    a.right = std::max(a.right, b.right);
    a.top = std::min(a.top, b.top);
    a.bottom = std::max(a.bottom, b.bottom);
    a.text = std::move(text);
    a.pieces = std::move(pieces);
}

// Lines the extractor read one after the other at the same height, the
// second left of the first: the marker of a list item written right to
// left and its text, or the cells of a row read right to left. They are
// one line.
void join_read_leftwards(std::vector<Line>& lines)
{
    if (lines.size() < 2)
        return;
    auto beside = [](const Line& a, const Line& b) {
        const double reach = std::max({a.bottom - a.top, b.bottom - b.top, 1.0}) / 2;
        return std::fabs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2) <= reach && b.right <= a.left;
    };
    // Brackets or signs alone, with no letter or digit, that the extractor
    // read apart from the right-to-left text they stand in ("(" at the
    // line's right end, read before the rest of its line).
    auto signs = [](const Line& l) {
        return !l.text.empty() && std::all_of(l.text.begin(), l.text.end(), [](char c) {
            return c == ' ' || (static_cast<unsigned char>(c) < 0x80 && std::ispunct(static_cast<unsigned char>(c)));
        });
    };
    auto leftwards = [&](const Line& a, const Line& b) {
        return (needs_reordering(a.text) || signs(a)) && (needs_reordering(b.text) || signs(b)) && !(signs(a) && signs(b));
    };
    std::vector<Line> out;
    out.reserve(lines.size());
    for (auto& line : lines) {
        if (!out.empty() && beside(out.back(), line) &&
            (lone_marker(out.back().text) || lone_marker(line.text) || leftwards(out.back(), line))) {
            join_beside(out.back(), std::move(line), false);
            continue;
        }
        out.push_back(std::move(line));
    }
    lines = std::move(out);
}

// Digits alone (ASCII, Arabic-Indic or Persian), with the dots between
// them of a section's number.
bool bare_number(std::string_view text)
{
    bool digit = false;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= '0' && c <= '9') || c == '.') {
            digit = digit || c != '.';
            ++i;
            continue;
        }
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // U+0660..U+0669 and U+06F0..U+06F9
        if ((c == 0xD9 && next >= 0xA0 && next <= 0xA9) || (c == 0xDB && next >= 0xB0 && next <= 0xB9)) {
            digit = true;
            i += 2;
            continue;
        }
        return false;
    }
    return digit;
}

// Whether a line's dot leaders lead to its page: at its end, or, written
// right to left and still in the order the page draws it, at its start.
bool leads_to_page_either_way(std::string_view text)
{
    constexpr size_t kLeaderDots = 4;
    if (leads_to_page(text))
        return true;
    size_t start = 0, dots = 0;
    while (start < text.size() && (text[start] == '.' || text[start] == ' ')) {
        dots += text[start] == '.';
        ++start;
    }
    return dots >= kLeaderDots && start < text.size() && needs_reordering(text.substr(start));
}

// Where a page is read column by column: the gutter's middle and the
// heights of the stretches read so, top and bottom.
struct ColumnBands {
    double gutter = 0;
    std::vector<std::pair<double, double>> bands;

    // Whether two lines stand in one of those stretches, on either side
    // of the gutter: lines of two columns, never one line.
    bool apart(const Line& a, const Line& b) const
    {
        const bool sides = (a.right <= gutter && b.left >= gutter) || (b.right <= gutter && a.left >= gutter);
        return sides && within(a.top, a.bottom) && within(b.top, b.bottom);
    }

    bool within(double top, double bottom) const
    {
        return std::any_of(bands.begin(), bands.end(),
                           [&](const auto& band) { return top >= band.first - 1 && bottom <= band.second + 1; });
    }
};

// The extractor may read the columns of a table one after another, as
// blocks of text: a run of lines going down, then a run beside it at the
// same heights. Lines of short pieces that sit beside a line of the run
// before, at its height, on either side, become part of it again (a row
// read cell by cell, right to left too), and so does the text of a list
// item beside its marker; the run's lines are put back in order from the
// top. Where the page is read column by column (`columned`), a line of
// one column is never joined to one of the other.
void join_side_by_side(std::vector<Line>& lines, const ColumnBands& columned)
{
    // Longer lines beside one another are columns of running text.
    constexpr size_t kLongestCell = 30;  // characters
    auto height = [](const Line& l) { return std::max(l.bottom - l.top, 1.0); };
    auto is_short = [&](const Line& l) {
        if (l.pieces.size() == 1)
            return characters(l.text) <= kLongestCell;
        for (const auto& piece : l.pieces)
            if (characters(piece.text) > kLongestCell)
                return false;
        return true;
    };
    // What a table's cell may hold.
    constexpr size_t kLongestTableCell = 60;  // characters
    auto is_cell = [&](const Line& l) {
        if (l.pieces.size() == 1)
            return characters(l.text) <= kLongestTableCell;
        for (const auto& piece : l.pieces)
            if (characters(piece.text) > kLongestTableCell)
                return false;
        return true;
    };
    // Runs of lines each lower than the one before; a page that is one run
    // has nothing to join.
    auto goes_up = [&](const Line& before, const Line& line) { return line.top < before.top - 0.5 * height(line); };
    bool one_run = true;
    for (size_t i = 1; i < lines.size() && one_run; ++i)
        one_run = !goes_up(lines[i - 1], lines[i]);
    if (one_run)
        return;
    std::vector<std::vector<Line>> runs;
    for (auto& line : lines) {
        if (runs.empty() || goes_up(runs.back().back(), line))
            runs.emplace_back();
        runs.back().push_back(std::move(line));
    }
    std::vector<std::vector<Line>> joined;
    for (auto& run : runs) {
        if (joined.empty()) {
            joined.push_back(std::move(run));
            continue;
        }
        std::vector<Line>& before = joined.back();
        std::vector<size_t> partner(run.size(), SIZE_MAX);
        // `opposed`: the run's lines with a line of the run before beside them.
        size_t matched = 0, items = 0, opposed = 0;
        // The rest of a line the extractor took apart at a wide space of
        // justified text, read after the line below its start ("[1] E.
        // Witten," "therein" "(2001), and references"): the run's first
        // line, a line's length of prose, starting a word's space right
        // of one of the last lines before at its height, whose next line
        // lies below it and ends short of that rest. It is that line's own
        // text again. Code beside its line numbers, and right-to-left text
        // the extractor reads in its own order, are not that.
        size_t onward = SIZE_MAX;
        auto prose_line = [](const Line& l) {
            return !l.monospace && !bare_number(l.text) && !lone_marker(l.text) && !needs_reordering(l.text);
        };
        if (!is_short(run.front()) && prose_line(run.front()))
            for (size_t j = before.size() > 3 ? before.size() - 3 : 0; j + 1 < before.size(); ++j) {
                const Line& b = before[j];
                const Line& below = before[j + 1];
                const double gap = run.front().left - b.right;
                if (std::fabs(b.top - run.front().top) <= 0.5 * height(b) && gap > 0 && gap <= kColumnGap * height(b) &&
                    !columned.apart(b, run.front()) && prose_line(b) && below.top >= b.bottom - 0.5 * height(b) &&
                    below.right <= run.front().left) {
                    onward = j;
                    partner[0] = j;
                    ++matched;
                    ++items;
                    break;
                }
            }
        for (size_t k = onward == SIZE_MAX ? 0 : 1; k < run.size(); ++k) {
            bool beside = false;
            for (size_t j = 0; j < before.size(); ++j) {
                const Line& b = before[j];
                if (std::fabs(b.top - run[k].top) > 0.5 * height(b) || columned.apart(b, run[k]))
                    continue;
                const double gap = run[k].left > b.right ? run[k].left - b.right : b.left - run[k].right;
                if (gap > 0 && !beside) {
                    beside = true;
                    ++opposed;
                }
                // A list marker and its item's text, close beside it.
                const bool item = lone_marker(b.text) && gap > 0 && gap <= 3 * height(b);
                // A chapter's number drawn apart at the right of its
                // right-to-left contents line or title.
                auto numbers = [&](const Line& number, const Line& title) {
                    return number.left >= title.right && number.left - title.right <= 3 * height(number) &&
                           bare_number(number.text) && needs_reordering(title.text);
                };
                const bool chapter = numbers(b, run[k]) || numbers(run[k], b);
                // A section's number beside its contents line, or the
                // other way round; a contents line's page beside its
                // dots, drawn after all the titles of the page.
                auto leads = [](const Line& l) { return contents_entry(l.text) || leads_to_page_either_way(l.text); };
                const bool numbered = gap > 0 && ((is_short(run[k]) && leads(b)) || (is_short(b) && leads(run[k])));
                if (item || chapter || numbered || (gap > 0 && is_short(run[k]) && is_short(b))) {
                    partner[k] = j;
                    ++matched;
                    items += item || chapter ? 1 : 0;
                    break;
                }
            }
        }
        // A run at least half of whose lines beside others are short ones
        // beside short ones is a column of a table: a longer cell beside
        // a row joins it too. Columns of prose have lines beside each
        // other all the way down, few of them short.
        const bool table_column = matched >= 1 && opposed >= 2 && matched * 2 >= opposed;
        // A short line alone, read after the lines below it, beside a line
        // of its column at its height: an equation's number the producer
        // drew last. It goes with that line, not under the column's foot.
        const bool late = run.size() == 1 && partner[0] != SIZE_MAX && onward == SIZE_MAX &&
                          columned.within(run[0].top, run[0].bottom) &&
                          columned.within(before[partner[0]].top, before[partner[0]].bottom) &&
                          before.back().top > run[0].bottom;
        if (matched < 2 && items == 0 && !table_column && !late) {
            joined.push_back(std::move(run));
            continue;
        }
        // The rest of a line alone: the run's other lines stay as they
        // were read, after it.
        if (onward != SIZE_MAX && matched == 1 && !table_column) {
            join_beside(before[onward], std::move(run.front()), false);
            run.erase(run.begin());
            if (!run.empty())
                joined.push_back(std::move(run));
            continue;
        }
        if (table_column)
            for (size_t k = 0; k < run.size(); ++k) {
                if (partner[k] != SIZE_MAX || !is_cell(run[k]))
                    continue;
                for (size_t j = 0; j < before.size(); ++j) {
                    const Line& b = before[j];
                    const double gap = run[k].left > b.right ? run[k].left - b.right : b.left - run[k].right;
                    if (std::fabs(b.top - run[k].top) <= 0.5 * height(b) && gap > 0 && is_cell(b) &&
                        !columned.apart(b, run[k])) {
                        partner[k] = j;
                        break;
                    }
                }
            }
        for (size_t k = 0; k < run.size(); ++k) {
            if (partner[k] == SIZE_MAX) {
                before.push_back(std::move(run[k]));
                continue;
            }
            Line& b = before[partner[k]];
            const bool item = lone_marker(b.text) || (k == 0 && onward != SIZE_MAX);
            join_beside(b, std::move(run[k]), !item);
        }
        std::stable_sort(before.begin(), before.end(), [](const Line& a, const Line& b) { return a.top < b.top; });
    }
    lines.clear();
    for (auto& run : joined)
        for (auto& line : run)
            lines.push_back(std::move(line));
}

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

// The words at the foot of a column set smaller than the page's text
// (`height`, a word's) below a line's height of space: notes, a float's
// caption or table. With `open_only`, only below a line that does not end
// a sentence, whose paragraph goes on in the next column. They are put
// after the column's other words, each part in the extractor's order;
// returns how many words are not at the foot.
size_t split_foot(std::span<const Word> words, std::vector<uint32_t>& side, double height, bool open_only)
{
    struct Row {
        double center, top, bottom, tallest;
        uint32_t last;                                   // the rightmost word
        std::vector<std::pair<double, double>> extents;  // of its words
    };
    std::vector<Row> rows;
    for (uint32_t i : side) {
        const Word& w = words[i];
        const double center = w.y + w.height / 2;
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const Row& r) { return std::fabs(r.center - center) <= height / 2; });
        if (row == rows.end()) {
            rows.push_back({center, w.y, w.y + w.height, w.height, i, {{w.x, w.x + w.width}}});
            continue;
        }
        row->extents.push_back({w.x, w.x + w.width});
        row->top = std::min(row->top, w.y);
        row->bottom = std::max(row->bottom, w.y + w.height);
        row->tallest = std::max(row->tallest, w.height);
        if (w.x > words[row->last].x)
            row->last = i;
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.top < b.top; });
    size_t first = rows.size();
    while (first > 0 && rows[first - 1].tallest < 0.95 * height)
        --first;
    if (first == 0 || first == rows.size() || rows[first].top - rows[first - 1].bottom <= height)
        return side.size();
    if (open_only) {
        // The line above is one of prose that goes on: it ends no
        // sentence and fills the column, its words a space apart (a
        // table's row leaves a cell's gap).
        Row& above = rows[first - 1];
        if (ends_sentence(words[above.last].text))
            return side.size();
        std::sort(above.extents.begin(), above.extents.end());
        double left = std::numeric_limits<double>::max(), right = std::numeric_limits<double>::lowest();
        for (uint32_t i : side) {
            left = std::min(left, words[i].x);
            right = std::max(right, words[i].x + words[i].width);
        }
        if (above.extents.back().second - above.extents.front().first < 0.8 * (right - left))
            return side.size();
        for (size_t k = 1; k < above.extents.size(); ++k)
            if (above.extents[k].first - above.extents[k - 1].second > kColumnGap * height)
                return side.size();
    }
    const double from = rows[first].top;
    auto body_end = std::stable_partition(side.begin(), side.end(),
                                          [&](uint32_t i) { return words[i].y + words[i].height / 2 < from; });
    return static_cast<size_t>(body_end - side.begin());
}

// The order the page's words are read in when part of it is set in two
// columns: the words of each stretch of the page in two columns, those of
// the left column before those of the right one, between the stretches
// of text across the page; empty when no part of it is. poppler reads
// the lines of columns whose baselines differ by height across the page,
// a line of one column between two of the other.
//
// The gutter is the vertical strip near the page's middle that the fewest
// words come near; a word within a gap's width of its middle (a line
// across the page has only spaces there) spans it. Where no word spans it,
// the page is in columns if both sides hold a few lines of text that fill
// their column, as prose does (a table's cells leave their columns half
// empty or hold a word or two, and are read row by row).
std::vector<uint32_t> column_order(std::span<const Word> words, ColumnBands* columned = nullptr)
{
    constexpr size_t kFewestWords = 40;
    constexpr size_t kFewestLines = 2;  // on each side of the gutter, in one stretch
    std::vector<uint32_t> kept;
    double left = std::numeric_limits<double>::max(), right = std::numeric_limits<double>::lowest();
    std::vector<double> heights;
    for (size_t i = 0; i < words.size(); ++i) {
        if (blank(words[i].text))
            continue;
        kept.push_back(static_cast<uint32_t>(i));
        left = std::min(left, words[i].x);
        right = std::max(right, words[i].x + words[i].width);
        heights.push_back(words[i].height);
    }
    // Positions are the file's: a page of absurd extent is read as it came.
    if (kept.size() < kFewestWords || !(right - left >= 200 && right - left <= 1e5))
        return {};
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double height = std::max(heights[heights.size() / 2], 1.0);
    const double reach = 0.4 * height;  // half the narrowest gutter looked for
    // Words near each candidate middle, over the middle fifth of the text.
    const double from = left + 0.4 * (right - left), to = left + 0.6 * (right - left);
    // A point at a time: each word adds one to the points it comes near.
    const size_t points = static_cast<size_t>(to - from) + 1;
    std::vector<int> change(points + 1, 0);
    for (uint32_t i : kept) {
        const double a = std::ceil(words[i].x - reach - from), b = words[i].x + words[i].width + reach - from;
        if (!(b >= 0 && a <= double(points - 1)))
            continue;
        change[static_cast<size_t>(std::max(a, 0.0))] += 1;
        change[static_cast<size_t>(std::min(std::ceil(b), double(points)))] -= 1;
    }
    double gutter = 0;
    size_t fewest = SIZE_MAX;
    long near = 0;
    for (size_t k = 0; k < points; ++k) {
        near += change[k];
        if (static_cast<size_t>(near) < fewest) {
            fewest = static_cast<size_t>(near);
            gutter = from + double(k);
        }
    }
    if (fewest * 4 > kept.size())
        return {};
    auto spans = [&](const Word& w) { return w.x - reach < gutter && gutter < w.x + w.width + reach; };
    // Stretches top to bottom: a word that spans the gutter makes its
    // line's height one across the page, and the words whose middles lie
    // there are read across it.
    std::vector<std::pair<double, double>> across_heights;
    for (uint32_t i : kept)
        if (spans(words[i]))
            across_heights.push_back({words[i].y, words[i].y + words[i].height});
    // Merged, in order, and looked up by halving.
    std::sort(across_heights.begin(), across_heights.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& h : across_heights) {
        if (!merged.empty() && h.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, h.second);
        else
            merged.push_back(h);
    }
    auto read_across = [&](const Word& w) {
        const double middle = w.y + w.height / 2;
        auto after = std::upper_bound(merged.begin(), merged.end(), middle,
                                      [](double m, const std::pair<double, double>& h) { return m < h.first; });
        return after != merged.begin() && middle <= std::prev(after)->second;
    };
    // A page whose every word is read across it (prose across the whole
    // page, lines running over the middle) has no stretch in columns.
    if (std::all_of(kept.begin(), kept.end(), [&](uint32_t i) { return read_across(words[i]); }))
        return {};
    // By the height of their middles, words at the same height in the
    // extractor's order; each middle worked out once, beside its word.
    std::vector<std::pair<double, uint32_t>> middles;
    middles.reserve(kept.size());
    for (uint32_t i : kept)
        middles.emplace_back(words[i].y + words[i].height / 2, i);
    std::stable_sort(middles.begin(), middles.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> by_height;
    by_height.reserve(kept.size());
    for (const auto& m : middles)
        by_height.push_back(m.second);
    struct Stretch {
        bool across = false;
        std::vector<uint32_t> words;
    };
    std::vector<Stretch> stretches;
    for (uint32_t i : by_height) {
        const bool across = read_across(words[i]);
        if (stretches.empty() || stretches.back().across != across)
            stretches.push_back({across, {}});
        stretches.back().words.push_back(i);
    }
    // A table across the page whose lower rows leave the gutter empty goes
    // on across it: a row right under the stretch across the page, with
    // words on both sides of the gutter and a cell's gap among those of a
    // side, is read with the rows above it. Prose has no such gap within
    // its column.
    for (size_t k = 1; k < stretches.size(); ++k) {
        Stretch& above = stretches[k - 1];
        Stretch& below = stretches[k];
        if (!above.across || below.across)
            continue;
        double bottom = std::numeric_limits<double>::lowest();
        for (uint32_t i : above.words)
            bottom = std::max(bottom, words[i].y + words[i].height);
        size_t taken = 0;
        std::vector<uint32_t> row;
        while (taken < below.words.size()) {
            // The next row: the words whose middles lie within half a
            // line of its first one's.
            row.clear();
            const Word& first = words[below.words[taken]];
            const double center = first.y + first.height / 2;
            size_t end = taken;
            for (; end < below.words.size(); ++end) {
                const Word& w = words[below.words[end]];
                if (w.y + w.height / 2 - center > height / 2)
                    break;
                row.push_back(below.words[end]);
            }
            double top = std::numeric_limits<double>::max(), row_bottom = std::numeric_limits<double>::lowest();
            for (uint32_t i : row) {
                top = std::min(top, words[i].y);
                row_bottom = std::max(row_bottom, words[i].y + words[i].height);
            }
            if (top - bottom > 1.5 * height)
                break;
            std::sort(row.begin(), row.end(), [&](uint32_t a, uint32_t b) { return words[a].x < words[b].x; });
            bool left_words = false, right_words = false, cell_gap = false;
            for (size_t r = 0; r < row.size(); ++r) {
                const Word& w = words[row[r]];
                const bool left_of = w.x + w.width / 2 < gutter;
                (left_of ? left_words : right_words) = true;
                if (r > 0) {
                    const Word& v = words[row[r - 1]];
                    const bool same_side = (v.x + v.width / 2 < gutter) == left_of;
                    cell_gap = cell_gap || (same_side && w.x - (v.x + v.width) > kColumnGap * std::max(w.height, 1.0));
                }
            }
            if (!left_words || !right_words || !cell_gap)
                break;
            bottom = row_bottom;
            taken = end;
        }
        if (taken == 0)
            continue;
        above.words.insert(above.words.end(), below.words.begin(), below.words.begin() + static_cast<ptrdiff_t>(taken));
        below.words.erase(below.words.begin(), below.words.begin() + static_cast<ptrdiff_t>(taken));
    }
    std::erase_if(stretches, [](const Stretch& s) { return s.words.empty(); });
    // A side of a stretch is a column of prose: lines enough, most of
    // them reaching from the side's left edge most of the way to its right.
    auto prose = [&](const std::vector<uint32_t>& side) {
        std::vector<std::pair<double, std::pair<double, double>>> lines;  // center, extent
        double l = std::numeric_limits<double>::max(), r = std::numeric_limits<double>::lowest();
        for (uint32_t i : side) {
            const Word& w = words[i];
            l = std::min(l, w.x);
            r = std::max(r, w.x + w.width);
            const double center = w.y + w.height / 2;
            auto line = std::find_if(lines.begin(), lines.end(),
                                     [&](const auto& ln) { return std::fabs(ln.first - center) <= height / 2; });
            if (line == lines.end())
                lines.push_back({center, {w.x, w.x + w.width}});
            else
                line->second = {std::min(line->second.first, w.x), std::max(line->second.second, w.x + w.width)};
        }
        size_t full = 0;
        for (const auto& ln : lines)
            full += ln.second.second - ln.second.first >= 0.7 * (r - l) ? 1 : 0;
        // A column takes a good part of the page and its lines hold
        // several words each (a table's column holds a word or two).
        return lines.size() >= kFewestLines && full * 2 >= lines.size() && r - l >= 0.35 * (right - left) &&
               side.size() >= 4 * lines.size();
    };
    bool any = false;
    std::vector<uint32_t> order;
    order.reserve(kept.size());
    std::vector<uint32_t> left_side, right_side;
    for (Stretch& stretch : stretches) {
        left_side.clear();
        right_side.clear();
        if (!stretch.across) {
            std::sort(stretch.words.begin(), stretch.words.end());  // the extractor's order within each side
            for (uint32_t i : stretch.words)
                (words[i].x + words[i].width / 2 < gutter ? left_side : right_side).push_back(i);
        }
        if (!stretch.across && prose(left_side) && prose(right_side)) {
            any = true;
            if (columned) {
                double top = std::numeric_limits<double>::max(), bottom = std::numeric_limits<double>::lowest();
                for (uint32_t i : stretch.words) {
                    top = std::min(top, words[i].y);
                    bottom = std::max(bottom, words[i].y + words[i].height);
                }
                columned->gutter = gutter;
                columned->bands.push_back({top, bottom});
            }
            // Notes or a float at the foot of the left column, below a
            // paragraph the right column goes on with, are read after the
            // right column, with what stands at its foot: the paragraph
            // stays whole.
            const size_t left_foot = split_foot(words, left_side, height, true);
            const size_t right_foot =
                left_foot < left_side.size() ? split_foot(words, right_side, height, false) : right_side.size();
            const auto left_end = left_side.begin() + static_cast<ptrdiff_t>(left_foot);
            const auto right_end = right_side.begin() + static_cast<ptrdiff_t>(right_foot);
            order.insert(order.end(), left_side.begin(), left_end);
            order.insert(order.end(), right_side.begin(), right_end);
            order.insert(order.end(), left_end, left_side.end());
            order.insert(order.end(), right_end, right_side.end());
        } else {
            std::sort(stretch.words.begin(), stretch.words.end());
            order.insert(order.end(), stretch.words.begin(), stretch.words.end());
        }
    }
    if (!any) {
        if (columned)
            columned->bands.clear();
        return {};
    }
    return order;
}

}  // namespace

PageLines group_lines(std::span<const Word> words, BracketEvidence* seen)
{
    PageLines page;
    // The words that are not blank, in order, and where each line starts
    // among them: a line ends where the next word leaves its height or
    // goes back left.
    std::vector<uint32_t> order;
    std::vector<size_t> starts;
    order.reserve(words.size());
    // A page partly in two columns is read column by column there.
    ColumnBands columned;
    const std::vector<uint32_t> columns = column_order(words, &columned);
    double top = 0, bottom = 0, left = 0, right = 0;  // of the open line
    // Where the open line ended before its last word; none when that word
    // started it.
    double right_before = std::numeric_limits<double>::lowest();
    const size_t count = columns.empty() ? words.size() : columns.size();
    for (size_t k = 0; k < count; ++k) {
        const size_t i = columns.empty() ? k : columns[k];
        const Word& w = words[i];
        if (blank(w.text))
            continue;
        bool starts_line = order.empty();
        if (!starts_line) {
            const double center = w.y + w.height / 2;
            const double line_center = (top + bottom) / 2;
            const double reach = std::max(w.height, bottom - top) / 2;
            const bool same_height = std::fabs(center - line_center) <= reach;
            // A script set over or under the one before, both smaller
            // than the line, starting within it, goes on with it too: a
            // superscript stacked over a subscript ("g" with "e" over
            // "σ2").
            const Word& before = words[order.back()];
            const bool stacked =
                w.height < 0.8 * (bottom - top) && w.x >= before.x && w.x < before.x + before.width &&
                before.height < 0.8 * (bottom - top) &&
                (w.y + w.height <= before.y + 0.5 * before.height || w.y >= before.y + 0.5 * before.height);
            // A word drawn over the end of the one before goes on with
            // it, however far back it starts: a letter a logo sets
            // smaller and tucked under its neighbour ("LaTeX"'s "A").
            const bool onward = w.x >= right - std::max(1.0, 0.5 * w.height) ||
                                (w.x >= left && w.x + w.width >= right && w.height < bottom - top) || stacked;
            // Lines of two columns are never one, side by side at the
            // same height as the notes at their feet are.
            const bool crosses = !columns.empty() && right <= columned.gutter && w.x >= columned.gutter &&
                                 columned.within(w.y, w.y + w.height);
            starts_line = !same_height || !onward || crosses;
            // A script the producer drew ahead of the letter it is set
            // on ("1" of "D" with "1" over "4h", "2" over "igZ"): the
            // next word, at the line's size, goes back left to reach
            // under it, but not over what the line held before it. That
            // word comes first and the line goes on after it. Text read
            // right to left goes left word by word, and a dot leader's
            // dots are no script.
            if (starts_line && same_height && !crosses && before.height < 0.8 * w.height && w.x < before.x &&
                w.x + w.width >= before.x - std::max(1.0, 0.25 * w.height) && w.x >= right_before &&
                before.text.find_first_not_of(". ") != std::string::npos && !needs_reordering(w.text) &&
                !needs_reordering(before.text)) {
                top = std::min(top, w.y);
                bottom = std::max(bottom, w.y + w.height);
                left = std::min(left, w.x);
                right = w.x + w.width;
                order.insert(order.end() - 1, static_cast<uint32_t>(i));
                continue;
            }
        }
        if (starts_line) {
            starts.push_back(order.size());
            top = w.y;
            bottom = w.y + w.height;
            left = w.x;
            right_before = std::numeric_limits<double>::lowest();
        } else {
            top = std::min(top, w.y);
            bottom = std::max(bottom, w.y + w.height);
            right_before = right;
        }
        right = w.x + w.width;
        order.push_back(static_cast<uint32_t>(i));
    }
    page.has_text = !order.empty();
    std::vector<std::pair<long, size_t>> sizes;
    page.lines.reserve(starts.size());
    for (size_t k = 0; k < starts.size(); ++k)
        page.lines.push_back(
            build_line(words, order, starts[k], k + 1 < starts.size() ? starts[k + 1] : order.size(), sizes));
    join_read_leftwards(page.lines);
    join_side_by_side(page.lines, columned);
    put_in_reading_order(page, seen);
    // A line of one piece keeps none: its text and extent are the line's.
    for (auto& line : page.lines)
        if (line.pieces.size() == 1)
            line.pieces.clear();
    return page;
}

namespace {

// Every byte printable ASCII (0x20 to 0x7E), eight at a time: a byte below
// 0x20 borrows, one above 0x7E carries into its top bit, and bytes of 0x80
// and above have it already.
bool printable_ascii(std::string_view text)
{
    constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t x = 0;
        std::memcpy(&x, text.data() + i, sizeof x);
        if (((x | (x - 0x20 * kOnes) | (x + 0x01 * kOnes)) & kTops) != 0)
            return false;
    }
    for (; i < text.size(); ++i)
        if (text[i] < 0x20 || text[i] > 0x7E)
            return false;
    return true;
}

// Whether cleaning and collapsing leave the text as it is: printable
// ASCII and well-formed characters past it that are neither blanks,
// controls nor the invisible ones cleaning drops, no two spaces in a
// row. Right-to-left paragraphs are mostly such text.
bool kept_as_it_is(std::string_view text)
{
    if (text.find("  ") != std::string_view::npos)
        return false;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                return false;
            ++i;
            continue;
        }
        const Utf8Char c = utf8_decode(text, i);
        if (!c.valid || c.code <= 0xA0 || c.code == 0xAD || c.code == 0xFEFF || c.code == 0x200B ||
            is_unicode_space(c.code))
            return false;
        i += c.size;
    }
    return true;
}

}  // namespace

std::string cleaned_text(std::string text)
{
    if (printable_ascii(text) ? text.find("  ") == std::string::npos : kept_as_it_is(text))
        return text;
    return text::collapse_ws(text::clean_text(text));
}

namespace {

// A packed page: its header, a record per line, a record per piece (the
// pieces of each line after those of the lines before), then the texts,
// each line's followed by its pieces'.
struct PageHeader {
    uint32_t lines = 0, pieces = 0, text = 0;
};
struct LineRecord {
    uint32_t text_size = 0;
    uint32_t pieces = 0;
    float left = 0, right = 0, top = 0, bottom = 0, size = 0;
    bool bold = false, right_to_left = false, monospace = false;
    uint8_t heading = 0;  // no padding: every byte written is set
};
struct PieceRecord {
    uint32_t text_size = 0;
    float left = 0, right = 0;
};
static_assert(sizeof(PageHeader) == 12 && sizeof(LineRecord) == 32 && sizeof(PieceRecord) == 12);

constexpr size_t kBlockBytes = 64 * 1024;  // packed pages per compressed block, at least
// Packed bytes a document's pages make, at most, to be kept as they came:
// a manual of a few dozen pages is never packed, compressed and unpacked.
constexpr size_t kLooseBytes = 256 * 1024;
// libdeflate's fastest level: its compressor holds about 200 KB while the
// pages come in, and compresses the packed pages of a long document about
// five times as fast as zlib's default level did, to about a tenth more
// bytes (zlib's fastest level gave a fifth more than this, at three times
// the time).
constexpr int kCompressionLevel = 1;

template <typename T>
void append_raw(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T read_raw(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// Raw deflate, which the decompression reads back.
struct KeptPages::Compressor {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kCompressionLevel);
    ~Compressor() { libdeflate_free_compressor(compressor); }
    Compressor() = default;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // The compressed bytes, or nothing when they would not be fewer.
    std::string compress(const std::string& in)
    {
        if (!compressor || in.size() < 2)
            return {};
        // Room for fewer bytes than came in: a block that does not fit is
        // kept as it is.
        std::string out(in.size() - 1, '\0');
        const size_t size = libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data(), out.size());
        if (size == 0)
            return {};
        out.resize(size);
        out.shrink_to_fit();
        return out;
    }
};

KeptPages::KeptPages() = default;
KeptPages::~KeptPages() = default;
KeptPages::KeptPages(KeptPages&&) noexcept = default;
KeptPages& KeptPages::operator=(KeptPages&&) noexcept = default;

namespace {

PageHeader header_of(const PageLines& page)
{
    PageHeader header;
    header.lines = static_cast<uint32_t>(page.lines.size());
    for (const auto& line : page.lines) {
        header.pieces += static_cast<uint32_t>(line.pieces.size());
        header.text += static_cast<uint32_t>(line.text.size());
        for (const auto& piece : line.pieces)
            header.text += static_cast<uint32_t>(piece.text.size());
    }
    return header;
}

size_t packed_size(const PageHeader& header)
{
    return sizeof header + header.lines * sizeof(LineRecord) + header.pieces * sizeof(PieceRecord) + header.text;
}

// Positions and sizes as they come back from a packed page.
void as_floats(PageLines& page)
{
    auto round = [](double& v) { v = double(float(v)); };
    for (auto& line : page.lines) {
        round(line.left);
        round(line.right);
        round(line.top);
        round(line.bottom);
        round(line.size);
        for (auto& piece : line.pieces) {
            round(piece.left);
            round(piece.right);
        }
    }
}

}  // namespace

namespace {

// Letters and everything past ASCII make up words; other ASCII ends them.
bool word_byte(unsigned char c) { return c >= 0x80 || static_cast<unsigned>((c | 0x20) - 'a') < 26u; }

// A line that ends in a word broken by a hyphen, and the next line that
// goes on with it in lower case.
bool breaks_word(std::string_view line, std::string_view next)
{
    return line.size() >= 2 && line.back() == '-' && word_byte(static_cast<unsigned char>(line[line.size() - 2])) &&
           !next.empty() && next[0] >= 'a' && next[0] <= 'z';
}

uint64_t word_hash(std::string_view word)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : word)
        h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// The hashes of the words of `text` a hyphen at a line end could have
// broken: four letters or more.
template <typename Set>
void add_words(std::string_view text, Set& words)
{
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !word_byte(static_cast<unsigned char>(text[i])))
            ++i;
        const size_t start = i;
        while (i < text.size() && word_byte(static_cast<unsigned char>(text[i])))
            ++i;
        // A word right before a hyphen at the line's end is half a word.
        if (i - start >= 4 && !(i + 1 == text.size() && text[i] == '-'))
            words.insert(word_hash(text.substr(start, i - start)));
    }
}

}  // namespace

namespace {

// The bytes of the space at `at` (a blank, a tab, a no-break or other
// fixed-width space), 0 for other text.
size_t space_at(std::string_view text, size_t at)
{
    const auto byte = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0; };
    if (byte(0) == ' ' || byte(0) == '\t')
        return 1;
    if (byte(0) == 0xC2 && byte(1) == 0xA0)  // U+00A0
        return 2;
    if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xAF))  // U+2000..U+200A, U+202F
        return 3;
    return 0;
}

// The end of the section number `text` starts with at `at` ("2.1", "2.1.",
// an appendix's "A" or "A.1", "Appendix A"), when a space follows it;
// `at` when it starts with none.
size_t past_number(std::string_view text, size_t at)
{
    constexpr std::string_view kAppendix = "Appendix";
    size_t from = at;
    if (text.substr(at).starts_with(kAppendix) && space_at(text, at + kAppendix.size()) > 0)
        from = at + kAppendix.size() + space_at(text, at + kAppendix.size());
    // Section numbers may be written in Persian or Arabic-Indic digits
    // ("۲.۱ مبانی"), two bytes each, and with the Arabic decimal separator.
    auto digit_or_dot = [&](size_t k) -> size_t {
        if ((text[k] >= '0' && text[k] <= '9') || text[k] == '.')
            return 1;
        const auto lead = static_cast<unsigned char>(text[k]);
        const auto next = k + 1 < text.size() ? static_cast<unsigned char>(text[k + 1]) : 0;
        const bool eastern = (lead == 0xDB && next >= 0xB0 && next <= 0xB9) ||  // U+06F0..U+06F9
                             (lead == 0xD9 && next >= 0xA0 && next <= 0xAB);    // U+0660..U+066B
        return eastern ? 2 : 0;
    };
    size_t end = from;
    if (end < text.size() && text[end] >= 'A' && text[end] <= 'Z' &&
        (space_at(text, end + 1) > 0 || (end + 1 < text.size() && text[end + 1] == '.')))
        ++end;
    else if (from > at && !(end < text.size() && text[end] >= '0' && text[end] <= '9'))
        return at;  // "Appendix" is a number's word only before one
    while (end < text.size())
        if (const size_t step = digit_or_dot(end))
            end += step;
        else
            break;
    return end > from && space_at(text, end) > 0 ? end : at;
}

// A character of a title beyond ASCII as it is compared, 0 for one left
// out. An outline's titles and the page's text spell some alike letters
// apart: Arabic-Indic and Persian digits, a heh with the hamza above
// (U+06C0) or a heh and the mark (U+0647 U+0654), Arabic and Persian
// yeh and kaf; the marks set over or under letters and joiners, direction
// marks, punctuation and symbols ("(\u223C)", quotes, dashes) are left out.
char32_t title_letter(char32_t c)
{
    if (c >= 0x0660 && c <= 0x0669)
        return U'0' + (c - 0x0660);
    if (c >= 0x06F0 && c <= 0x06F9)
        return U'0' + (c - 0x06F0);
    switch (c) {
    case 0x06C0: case 0x06D5: return 0x0647;             // heh
    case 0x064A: case 0x0649: case 0x06CC: return 0x06CC;  // yeh
    case 0x0643: return 0x06A9;                            // kaf
    default: break;
    }
    const bool left_out =
        (c >= 0x0080 && c <= 0x00BF) || c == 0x00D7 || c == 0x00F7 || (c >= 0x02B0 && c <= 0x036F) ||
        c == 0x060C || c == 0x061B || c == 0x061F || (c >= 0x064B && c <= 0x065F) || (c >= 0x066A && c <= 0x066D) ||
        c == 0x0670 || c == 0x06D4 || (c >= 0x06D6 && c <= 0x06ED) || (c >= 0x2000 && c <= 0x2BFF) ||
        (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE30 && c <= 0xFE4F) ||
        c == 0xFEFF || c == 0xFFFD;
    return left_out ? 0 : c;
}

// A title as it is compared: its letters and digits, ASCII ones in lower
// case, without the number a heading's text or its entry may start with
// ("2.1 Scope", "2.1.\u00A0Scope" and "Scope" alike, "Appendix A Notes"
// and "A Notes" too). Without `lone_letter`, a capital letter alone at
// the start is the title's first word, not an appendix's number ("R and
// statistics", "A specific example").
std::string title_key(std::string_view text, bool lone_letter = true)
{
    size_t at = 0;
    while (at < text.size() && space_at(text, at) > 0)
        at += space_at(text, at);
    const bool first_word = !lone_letter && at + 1 < text.size() && text[at] >= 'A' && text[at] <= 'Z' &&
                            space_at(text, at + 1) > 0;
    if (!first_word)
        at = past_number(text, at);
    std::string key;
    key.reserve(text.size() - at);
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Of ASCII, letters and digits are kept and the rest (blanks
        // among it) dropped; above it, what the letters and digits of
        // other scripts are compared as.
        if (c >= 0x80) {
            if (const size_t blank = space_at(text, at)) {
                at += blank;
                continue;
            }
            const Utf8Char u = utf8_decode(text, at);
            at += u.size;
            if (const char32_t kept = title_letter(u.code))
                utf8_append(key, kept);
            continue;
        }
        ++at;
        if (word_byte(c) || (c >= '0' && c <= '9'))
            key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    return key;
}

// An outline title without what TeX wrote into it that is never drawn:
// the driver's commands its logos leave in the bookmark strings ("PD" +
// "pdf:btrans" "x:scale to" "pdf:etrans" "11to–1" + "FLaTeX", where the
// page shows "PDFLaTeX"), with their arguments (numbers, dimensions,
// "to"), a kern's dimension set between two letters ("X.4exY-pic") and
// the commands that only move or space what follows ("\kern.1em").
// What is left is matched against the page as any title is, so a title
// keeps every word the page must show.
std::string printed_title(std::string_view title)
{
    if (title.find(':') == std::string_view::npos && title.find('\\') == std::string_view::npos &&
        title.find('.') == std::string_view::npos)
        return std::string(title);
    auto letter = [](char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; };
    auto lower_run = [&](size_t at) {
        size_t end = at;
        while (end < title.size() && title[end] >= 'a' && title[end] <= 'z')
            ++end;
        return end;
    };
    // The end of the driver's command at `at`, `at` when none starts there.
    auto special_end = [&](size_t at) -> size_t {
        const std::string_view rest = title.substr(at);
        // dvipdfmx's commands, longest first: the next command may follow
        // with no blank ("pdf:btransx:scale").
        if (rest.starts_with("pdf:"))
            for (std::string_view name : {"begincolor", "endcolor", "literal", "content", "bcolor", "ecolor",
                                          "btrans", "etrans", "code", "bc", "ec", "bt", "et"})
                if (rest.substr(4).starts_with(name))
                    return at + 4 + name.size();
        for (std::string_view name : {"x:gsave", "x:grestore", "x:scale", "x:rotate"})
            if (rest.starts_with(name) && !(at + name.size() < title.size() && letter(title[at + name.size()])))
                return at + name.size();
        for (std::string_view name : {"color push", "color pop"})
            if (rest.starts_with(name) && (at == 0 || !letter(title[at - 1])) &&
                !(at + name.size() < title.size() && letter(title[at + name.size()])))
                return at + name.size();
        if (rest.starts_with('\\')) {
            const size_t end = at + 1 + (lower_run(at + 1) - (at + 1));
            const std::string_view word = title.substr(at + 1, end - at - 1);
            for (std::string_view name : {"kern", "mkern", "hskip", "mskip", "hspace", "relax", "raise", "lower",
                                          "nobreak", "penalty", "ignorespaces", "xspace"})
                if (word == name)
                    return end;
        }
        return at;
    };
    constexpr std::string_view kUnits[] = {"pt", "pc", "in", "bp", "cm", "mm", "dd", "cc", "sp", "em", "ex", "mu"};
    // The end of a number at `at` (a sign or dash, digits, a point), with
    // the unit right after it, if any.
    auto number_end = [&](size_t at, bool& fraction) -> size_t {
        size_t end = at;
        fraction = false;
        if (end < title.size() && (title[end] == '-' || title[end] == '+'))
            ++end;
        else if (title.substr(end).starts_with("\u2013") || title.substr(end).starts_with("\u2212"))
            end += 3;
        const size_t digits = end;
        while (end < title.size() && ((title[end] >= '0' && title[end] <= '9') || title[end] == '.')) {
            fraction |= title[end] == '.';
            ++end;
        }
        if (end == digits || (end == digits + 1 && title[digits] == '.'))
            return at;
        for (std::string_view unit : kUnits)
            if (title.substr(end).starts_with(unit))
                return end + unit.size();
        return end;
    };
    // A command's arguments: numbers with their units, the models of
    // colours, "to" and "spread", with the blanks between them.
    auto arguments_end = [&](size_t at) {
        for (;;) {
            size_t next = at;
            while (next < title.size() && title[next] == ' ')
                ++next;
            bool fraction = false;
            size_t end = number_end(next, fraction);
            if (end == next)
                for (std::string_view word : {"to", "spread", "rgb", "cmyk", "gray"})
                    if (title.substr(next).starts_with(word) &&
                        (next + word.size() >= title.size() || !letter(title[next + word.size()]) ||
                         special_end(next + word.size()) > next + word.size()))
                        end = next + word.size();
            if (end == next)
                return at;
            at = end;
        }
    };
    std::string out;
    out.reserve(title.size());
    for (size_t at = 0; at < title.size();) {
        if (const size_t end = special_end(at); end > at) {
            at = arguments_end(end);
            continue;
        }
        // A kern's dimension between two letters of a word.
        bool fraction = false;
        if (at > 0 && letter(title[at - 1]) && (title[at] == '.' || title[at] == '-' || (title[at] >= '0' && title[at] <= '9'))) {
            const size_t end = number_end(at, fraction);
            const bool unit = end > at && letter(title[end - 1]);
            if (fraction && unit && end < title.size() && letter(title[end])) {
                at = end;
                continue;
            }
        }
        out.push_back(title[at++]);
    }
    return out;
}

// The outline's entries by the page they lead to, each to be found once.
class OutlineIndex {
public:
    OutlineIndex(std::vector<OutlineEntry> outline, size_t pages) : by_page_(pages)
    {
        for (auto& entry : outline) {
            const std::string title = printed_title(entry.title);
            std::string key = title_key(title);
            if (key.empty() || entry.page < 0 || static_cast<size_t>(entry.page) >= pages)
                continue;
            by_page_[static_cast<size_t>(entry.page)].push_back(entries_.size());
            std::string whole = title_key(title, false);
            entries_.push_back({{std::move(key), std::move(whole)}, static_cast<uint8_t>(std::clamp(entry.level, 1u, 6u)), false});
        }
    }

    bool empty() const { return entries_.empty(); }
    bool on_page(size_t page) const { return !by_page_[page].empty(); }
    // The entry's title as it is compared: with a capital letter alone at
    // its start taken as an appendix's number, and as its first word.
    const std::array<std::string, 2>& keys(size_t entry) const { return entries_[entry].keys; }
    bool is_title(size_t entry, std::string_view key) const
    {
        return key == entries_[entry].keys[0] || key == entries_[entry].keys[1];
    }
    uint8_t level(size_t entry) const { return entries_[entry].level; }
    void use(size_t entry) { entries_[entry].used = true; }

    // The first entry of `page` not yet found whose title is the line's
    // key `line`, else the first whose title starts with it, the line
    // holding at least a third of it ("5.1 Arrays" is the entry "Arrays",
    // not "Arrays and matrices" just above it).
    std::optional<size_t> started_by(size_t page, std::string_view line) const { return find(page, line, false); }
    // The first entry of `page` not yet found whose title is `key`.
    std::optional<size_t> titled(size_t page, std::string_view key) const { return find(page, key, true); }

private:
    std::optional<size_t> find(size_t page, std::string_view line, bool whole_only) const
    {
        if (line.empty())
            return std::nullopt;
        for (bool whole : {true, false})
            for (size_t e : by_page_[page]) {
                const Entry& entry = entries_[e];
                if (entry.used)
                    continue;
                for (const std::string& key : entry.keys)
                    if (whole ? key == line : !whole_only && key.starts_with(line) && line.size() * 3 >= key.size())
                        return e;
            }
        return std::nullopt;
    }

    struct Entry {
        std::array<std::string, 2> keys;
        uint8_t level = 1;
        bool used = false;
    };
    std::vector<Entry> entries_;
    std::vector<std::vector<size_t>> by_page_;
};

}  // namespace

bool KeptPages::has_word(std::string_view word) const { return words_.contains(word_hash(word)); }

void KeptPages::HashSet::insert(uint64_t hash)
{
    if (hash == 0) {
        zero_ = true;
        return;
    }
    // At most half full: the table doubles, its hashes placed anew.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<uint64_t> old(std::max<size_t>(slots_.size() * 2, 1024), 0);
        old.swap(slots_);
        count_ = 0;
        for (const uint64_t h : old)
            if (h != 0)
                insert(h);
    }
    const size_t mask = slots_.size() - 1;
    for (size_t at = (hash ^ (hash >> 29)) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == hash)
            return;
        if (slots_[at] == 0) {
            slots_[at] = hash;
            ++count_;
            return;
        }
    }
}

bool KeptPages::HashSet::contains(uint64_t hash) const
{
    if (hash == 0)
        return zero_;
    if (slots_.empty())
        return false;
    const size_t mask = slots_.size() - 1;
    for (size_t at = (hash ^ (hash >> 29)) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == hash)
            return true;
        if (slots_[at] == 0)
            return false;
    }
}

namespace {

// The lines at a page's edges, where running headers and footers sit: the
// two at its top and the two at its bottom, each pair outermost first.
struct Edges {
    size_t top[2] = {SIZE_MAX, SIZE_MAX};
    size_t bottom[2] = {SIZE_MAX, SIZE_MAX};
};

Edges edges_of(const PageLines& page)
{
    Edges edges;
    for (size_t i = 0; i < page.lines.size(); ++i) {
        const Line& line = page.lines[i];
        auto above = [&](size_t k) { return k == SIZE_MAX || line.top < page.lines[k].top; };
        auto below = [&](size_t k) { return k == SIZE_MAX || line.bottom > page.lines[k].bottom; };
        if (above(edges.top[0])) {
            edges.top[1] = edges.top[0];
            edges.top[0] = i;
        } else if (above(edges.top[1])) {
            edges.top[1] = i;
        }
        if (below(edges.bottom[0])) {
            edges.bottom[1] = edges.bottom[0];
            edges.bottom[0] = i;
        } else if (below(edges.bottom[1])) {
            edges.bottom[1] = i;
        }
    }
    return edges;
}

// A line as running headers and footers repeat it: its text and the
// height it sits at, in points, with every number alike (page numbers
// change) unless it starts like a footnote at a page's bottom, a number
// and then words, whose text is kept as it is (at the top, such a line is
// a header naming a numbered chapter). Long lines are never running ones.
struct RunningKey {
    uint64_t hash = 0;  // of its text and height
    long height = 0;
};

std::optional<RunningKey> running_key(const Line& line, bool at_top)
{
    constexpr size_t kLongest = 200;
    if (line.text.size() > kLongest)
        return std::nullopt;
    std::string key = line.text;
    const bool like_note =
        !at_top && !key.empty() && key[0] >= '0' && key[0] <= '9' &&
        std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; });
    // A number of any length is one '#': page 9 and page 10 alike, in
    // ASCII, Arabic-Indic or Persian digits.
    if (!like_note) {
        std::string masked;
        masked.reserve(key.size());
        for (size_t i = 0; i < key.size(); ++i) {
            const auto c = static_cast<unsigned char>(key[i]);
            const auto next = i + 1 < key.size() ? static_cast<unsigned char>(key[i + 1]) : 0;
            const bool wide =
                (c == 0xD9 && next >= 0xA0 && next <= 0xA9) || (c == 0xDB && next >= 0xB0 && next <= 0xB9);
            if (!wide && !(c >= '0' && c <= '9')) {
                masked.push_back(key[i]);
                continue;
            }
            i += wide ? 1 : 0;
            if (masked.empty() || masked.back() != '#')
                masked.push_back('#');
        }
        key = std::move(masked);
    }
    const long height = std::lround(std::clamp(line.top, -1e9, 1e9));
    key += '@';
    key += std::to_string(height);
    return RunningKey{word_hash(key), height};
}

// A short line at a page's edge that starts or ends with the page's
// number: the number, told apart from the page's place in the document
// (a header on page 47 of a book that counts from its fourth says 44), and
// the edge. Such lines run over the pages whatever their other words say:
// a reference manual heads each page with its number and the entry it
// holds ("46 attr", "47 attr", "48 autoload").
std::vector<uint64_t> numbered_key(const Line& line, bool at_top, size_t page)
{
    // Bytes: a chapter's name in a header ("Chapter 7: System and foreign
    // language interfaces"), or half as many letters of Persian.
    constexpr size_t kMostWords = 96;
    constexpr size_t kMostDigits = 5;
    const std::string_view text = line.text;
    // In ASCII, Persian or Arabic-Indic digits.
    auto number = [](std::string_view token) -> std::optional<long> {
        long n = 0;
        size_t digits = 0;
        for (size_t i = 0; i < token.size(); ++i, ++digits) {
            const auto c = static_cast<unsigned char>(token[i]);
            const auto next = i + 1 < token.size() ? static_cast<unsigned char>(token[i + 1]) : 0;
            if (c >= '0' && c <= '9') {
                n = n * 10 + (c - '0');
            } else if (c == 0xDB && next >= 0xB0 && next <= 0xB9) {
                n = n * 10 + (next - 0xB0);
                ++i;
            } else if (c == 0xD9 && next >= 0xA0 && next <= 0xA9) {
                n = n * 10 + (next - 0xA0);
                ++i;
            } else {
                return std::nullopt;
            }
        }
        if (digits == 0 || digits > kMostDigits)
            return std::nullopt;
        return n;
    };
    const size_t first_end = text.find(' ');
    const size_t last_start = text.rfind(' ');
    if (first_end == std::string_view::npos)
        return {};
    std::optional<long> n = number(text.substr(0, first_end));
    std::optional<long> second;
    if (n && first_end < last_start) {
        // A header that reads right to left with its chapter's number
        // beside the page's ("۳ ۲۵ سبک ..."): either may be the page's.
        const size_t second_end = text.find(' ', first_end + 1);
        second = number(text.substr(first_end + 1, second_end - first_end - 1));
    }
    if (!n || text.size() - first_end - 1 > kMostWords)
        n = last_start <= kMostWords ? number(text.substr(last_start + 1)) : std::nullopt;
    // Books put the number first on left-hand pages and last on right-hand
    // ones: where it stands is not part of the key, nor the height, which
    // a taller letter in the header's text moves a little.
    std::vector<uint64_t> keys;
    for (const std::optional<long>& number : {n, second})
        if (number) {
            std::string key(1, at_top ? 't' : 'b');
            key += std::to_string(*number - static_cast<long>(page));
            keys.push_back(word_hash(key));
        }
    return keys;
}

// Pages of fewer lines have no body for a header or footer to stand apart from.
constexpr size_t kRunningPageLines = 4;
// Pages a numbered edge line stands on, at least, to be a running one.
constexpr uint32_t kNumberedPages = 3;

}  // namespace

void KeptPages::count_edges(const PageLines& page)
{
    if (!page.has_text)
        return;
    ++text_pages_;
    if (page.lines.size() < kRunningPageLines)
        return;
    const Edges edges = edges_of(page);
    std::vector<uint64_t> seen;  // a key counts once a page
    const std::pair<size_t, bool> lines[] = {
        {edges.top[0], true}, {edges.top[1], true}, {edges.bottom[0], false}, {edges.bottom[1], false}};
    for (const auto& [k, at_top] : lines) {
        if (k == SIZE_MAX)
            continue;
        auto key = running_key(page.lines[k], at_top);
        if (!key || std::find(seen.begin(), seen.end(), key->hash) != seen.end())
            continue;
        for (const uint64_t numbered : numbered_key(page.lines[k], at_top, pages_.size()))
            if (std::find(seen.begin(), seen.end(), numbered) == seen.end()) {
                ++numbered_lines_[numbered];
                seen.push_back(numbered);
            }
        EdgeLine& line = edge_lines_[key->hash];
        line.height = key->height;
        // text_pages_ counts this page already: the page before is text_pages_ - 1.
        if (line.pages > 0 && line.last_page + 1 == text_pages_)
            line.in_a_row = true;
        ++line.pages;
        line.last_page = text_pages_;
        seen.push_back(key->hash);
    }
}

void KeptPages::drop_running(PageLines& page, size_t index)
{
    // A height where lines repeated over pages in a row stand on half of
    // the pages is where the running lines go, whose text may change from
    // chapter to chapter: the lines repeated there so are running ones. A
    // line that comes back now and then at a page's top (a heading, a
    // table's row, made the same way each time) is no running one.
    if (!running_heights_counted_) {
        for (const auto& [key, line] : edge_lines_)
            if (line.in_a_row)
                running_heights_[line.height] += line.pages;
        running_heights_counted_ = true;
    }
    // A line set clearly larger than the body text is a heading: a
    // chapter's title at the top of the pages it starts stays.
    const long body = body_size(*this);
    auto running = [&](size_t k, bool at_top, bool numbered_only = false) {
        if (k == SIZE_MAX)
            return false;
        // A line that carries the page's number where such lines stand on
        // half of the pages is a running one, also when it is set a little
        // larger than the body text; a chapter's title that starts its
        // page, set much larger, stays even where its number is the page's.
        const double size = double(half_points(double(float(page.lines[k].size))));
        if (size < 1.5 * double(body))
            for (const uint64_t numbered : numbered_key(page.lines[k], at_top, index)) {
                const auto found = numbered_lines_.find(numbered);
                if (found != numbered_lines_.end() && found->second >= kNumberedPages &&
                    found->second * 2 >= text_pages_)
                    return true;
            }
        if (numbered_only || size >= 1.2 * double(body))
            return false;
        const auto key = running_key(page.lines[k], at_top);
        if (!key)
            return false;
        const auto found = edge_lines_.find(key->hash);
        if (found == edge_lines_.end() || found->second.pages < 2)
            return false;
        if (found->second.pages * 2 >= text_pages_)
            return true;
        if (!found->second.in_a_row)
            return false;
        const auto height = running_heights_.find(key->height);
        return height != running_heights_.end() && height->second * 2 >= text_pages_;
    };
    // A page of a few lines (the blank page left before a chapter, that
    // holds its header alone) has no body to tell its lines from, but a
    // line carrying the page's number as half of the pages' edges do is a
    // header there too.
    const bool few = page.lines.size() < kRunningPageLines;
    const Edges edges = edges_of(page);
    std::vector<size_t> dropped;
    // The second line from an edge only goes with the first.
    for (const size_t* side : {edges.top, edges.bottom}) {
        const bool at_top = side == edges.top;
        if (running(side[0], at_top, few)) {
            dropped.push_back(side[0]);
            if (running(side[1], at_top, few))
                dropped.push_back(side[1]);
        }
    }
    if (dropped.empty())
        return;
    std::sort(dropped.begin(), dropped.end());
    dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
    for (auto k = dropped.rbegin(); k != dropped.rend(); ++k)
        page.lines.erase(page.lines.begin() + static_cast<std::ptrdiff_t>(*k));
    // The ruled tables' lines move up by the lines taken out before them;
    // one a running line was taken out of is read from its lines instead.
    std::erase_if(page.ruled, [&](RuledTable& table) {
        size_t before = 0;
        for (size_t k : dropped) {
            if (k >= table.first && k < table.first + table.count)
                return true;
            before += k < table.first ? 1 : 0;
        }
        table.first -= before;
        return false;
    });
}

void KeptPages::add(PageLines page)
{
    if (!page.ruled.empty())
        ruled_.emplace(pages_.size(), std::move(page.ruled));
    page.ruled.clear();
    const PageHeader header = header_of(page);
    for (const auto& line : page.lines) {
        bytes_by_size_[half_points(double(float(line.size)))] += line.text.size();
        if (line.monospace)
            monospace_bytes_ += line.text.size();
        tagged_headings_ = tagged_headings_ || line.heading != 0;
        add_words(line.text, words_);
    }
    text_bytes_ += header.text;
    count_edges(page);
    // Pages are kept as they came while no block would be full yet.
    if (blocks_.empty() && open_.empty() && loose_bytes_ + packed_size(header) < kLooseBytes) {
        as_floats(page);
        pages_.push_back({kLoose, static_cast<uint32_t>(loose_.size()), page.has_text});
        loose_bytes_ += packed_size(header);
        loose_.push_back(std::move(page));
        return;
    }
    pack_loose();
    pages_.push_back({static_cast<uint32_t>(blocks_.size()), static_cast<uint32_t>(open_.size()), page.has_text});
    pack(page);
}

void KeptPages::pack_loose()
{
    for (size_t i = 0; i < loose_.size(); ++i) {
        pages_[i].block = static_cast<uint32_t>(blocks_.size());
        pages_[i].offset = static_cast<uint32_t>(open_.size());
        pack(loose_[i]);
    }
    std::vector<PageLines>().swap(loose_);
    loose_bytes_ = 0;
}

void KeptPages::pack(const PageLines& page)
{
    const PageHeader header = header_of(page);
    open_.reserve(open_.size() + packed_size(header));
    append_raw(open_, header);
    for (const auto& line : page.lines)
        append_raw(open_, LineRecord{static_cast<uint32_t>(line.text.size()), static_cast<uint32_t>(line.pieces.size()),
                                     float(line.left), float(line.right), float(line.top), float(line.bottom),
                                     float(line.size), line.bold, line.right_to_left, line.monospace, line.heading});
    for (const auto& line : page.lines)
        for (const auto& piece : line.pieces)
            append_raw(open_,
                       PieceRecord{static_cast<uint32_t>(piece.text.size()), float(piece.left), float(piece.right)});
    for (const auto& line : page.lines) {
        open_ += line.text;
        for (const auto& piece : line.pieces)
            open_ += piece.text;
    }
    if (open_.size() >= kBlockBytes)
        close_block();
}

void KeptPages::close_block()
{
    Chunk block;
    block.packed_size = open_.size();
    if (!compressor_)
        compressor_ = std::make_unique<Compressor>();
    block.bytes = compressor_->compress(open_);
    block.compressed = !block.bytes.empty();
    if (!block.compressed)
        block.bytes = open_;
    blocks_.push_back(std::move(block));
    open_.clear();
}

PageLines KeptPages::take(size_t index)
{
    PageLines page = take_lines(index);
    if (const auto found = ruled_.find(index); found != ruled_.end()) {
        page.ruled = std::move(found->second);
        ruled_.erase(found);
    }
    return page;
}

PageLines KeptPages::take_lines(size_t index)
{
    compressor_.reset();  // no more pages come
    const Place place = pages_[index];
    if (place.block == kLoose)
        return std::move(loose_[place.offset]);
    const char* bytes = open_.data();
    if (place.block < blocks_.size()) {
        if (unpacked_block_ != place.block) {
            Chunk& block = blocks_[place.block];
            unpacked_.resize(block.packed_size);
            bool unpacked = !block.compressed;
            if (unpacked) {
                unpacked_ = block.bytes;
            } else if (libdeflate_decompressor* d = libdeflate_alloc_decompressor()) {
                size_t size = 0;
                unpacked = libdeflate_deflate_decompress(d, block.bytes.data(), block.bytes.size(), unpacked_.data(),
                                                         unpacked_.size(), &size) == LIBDEFLATE_SUCCESS &&
                           size == block.packed_size;
                libdeflate_free_decompressor(d);
            }
            if (!unpacked)
                throw std::bad_alloc();  // only memory can be short: the block was written here
            std::string().swap(block.bytes);
            unpacked_block_ = place.block;
        }
        bytes = unpacked_.data();
    }
    const char* at = bytes + place.offset;
    const auto header = read_raw<PageHeader>(at);
    const char* records = at + sizeof header;
    const char* piece_records = records + header.lines * sizeof(LineRecord);
    const char* text = piece_records + header.pieces * sizeof(PieceRecord);
    auto take_text = [&](uint32_t size) {
        std::string out(text, size);
        text += size;
        return out;
    };
    PageLines page;
    page.has_text = place.has_text;
    page.lines.reserve(header.lines);
    for (uint32_t i = 0; i < header.lines; ++i) {
        const auto record = read_raw<LineRecord>(records + i * sizeof(LineRecord));
        Line& line = page.lines.emplace_back();
        line.text = take_text(record.text_size);
        line.left = record.left;
        line.right = record.right;
        line.top = record.top;
        line.bottom = record.bottom;
        line.size = record.size;
        line.bold = record.bold;
        line.monospace = record.monospace;
        line.right_to_left = record.right_to_left;
        line.heading = record.heading;
        line.pieces.reserve(record.pieces);
        for (uint32_t k = 0; k < record.pieces; ++k) {
            const auto piece = read_raw<PieceRecord>(piece_records);
            piece_records += sizeof(PieceRecord);
            line.pieces.push_back({take_text(piece.text_size), piece.left, piece.right});
        }
    }
    return page;
}

namespace {

// The blocks of the pages, each handed to `out.add` as soon as nothing can
// change it any more, with the rank key of a heading; `out.finish` gets the
// headings' levels, in order, once the whole document is read.
template <typename Out>
Expected<void> lay_out_into(KeptPages kept, std::vector<OutlineEntry> outline_entries, Out& out)
{
    const long body = body_size(kept);
    OutlineIndex outline(std::move(outline_entries), kept.size());
    // A fixed-width font marks code unless most of the text is set in one.
    const bool code_font = kept.monospace_bytes() * 2 < kept.text_bytes();
    // Without an outline, the heading elements of a tagged document are its headings.
    const bool tagged = outline.empty() && kept.tagged_headings();
    // A word broken by a hyphen at a line's end before a lower-case
    // continuation is whole again: "applica-" and "tions" make
    // "applications". The hyphen stays, with no space after it, where the
    // text knows both halves as words of their own but not the joined one
    // ("well-" and "known") or where it is an option's ("--gen-" and
    // "suppressions"). A word in capitals goes so too before its
    // continuation in capitals ("BOOK-" and "LET"). Before a capital
    // otherwise, or after no word, the line's end is a dash or a name's:
    // the space stays.
    auto unhyphenated = [&kept](std::string& text, std::string_view next) {
        if (text.size() < 2 || text.back() != '-' || next.empty())
            return false;
        const size_t end = text.size() - 1;
        size_t start = end;
        while (start > 0 && word_byte(static_cast<unsigned char>(text[start - 1])))
            --start;
        size_t tail = 0;
        while (tail < next.size() && word_byte(static_cast<unsigned char>(next[tail])))
            ++tail;
        if (start == end || tail == 0)
            return false;
        const std::string_view head = std::string_view(text).substr(start, end - start);
        auto capitals = [](std::string_view word) {
            return word.size() >= 2 &&
                   std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        };
        if (next[0] >= 'A' && next[0] <= 'Z' && !(capitals(head) && capitals(next.substr(0, tail))))
            return false;
        std::string joined(head);
        joined += next.substr(0, tail);
        const bool option = start > 0 && text[start - 1] == '-';
        const bool compound = kept.has_word(head) && kept.has_word(next.substr(0, tail));
        if (!kept.has_word(joined) && (option || compound))
            return true;  // the hyphen stays, the space goes
        text.pop_back();
        return true;
    };
    // Each page is unpacked as it is laid out and let go soon after; the
    // places of the pages do not move, so a table may point into them.
    std::vector<PageLines> pages(kept.size());

    // Clearly larger short paragraphs are headings, and so are short bold
    // lines at least of the body's size that end no sentence, unless such
    // a line comes right before or after another: a form's or an agenda's
    // labels, one under the other. One level per size (bold before
    // regular) from the largest, given once the whole document is read.
    auto bold_line = [&](const Paragraph& p) {
        const long size = half_points(p.size);
        return !p.table && !p.marker && !p.note && !p.code && p.bold && size >= body &&
               double(size) < double(body) * 1.2 && p.lines == 1 && !p.gapped && p.text.size() <= 120 &&
               !ends_sentence(p.text);
    };
    bool after_bold_line = false;  // the paragraph before was a bold line
    auto is_heading = [&](const Paragraph& p, const Paragraph* next) {
        if (p.table || p.marker || p.note || p.lines > 3 || p.text.size() > 200)
            return false;
        // Signs alone ("#", "#$%^&_{}~" set large in a book on typesetting)
        // title nothing.
        if (std::none_of(p.text.begin(), p.text.end(), [](char c) {
                return word_byte(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9');
            }))
            return false;
        if (!outline.empty())
            return p.entry && (outline.is_title(*p.entry, title_key(p.text)) || (p.entry_by_piece && p.lines == 1));
        if (tagged)
            return p.tagged > 0;
        if (double(half_points(p.size)) >= double(body) * 1.2)
            return true;
        return bold_line(p) && !after_bold_line && !(next && bold_line(*next));
    };
    auto rank_key = [](const Paragraph& p) { return half_points(p.size) * 2 + (p.bold ? 1 : 0); };

    // A paragraph becomes a block as soon as nothing can join it any more:
    // its text is not kept twice, and the pages before are let go.
    std::vector<ListEntry> items;
    std::vector<double> indents;  // of the open items' levels
    std::vector<long> headings;   // rank keys
    auto flush_items = [&]() -> Expected<void> {
        std::vector<Block> lists;
        list::flush_list(lists, items);
        for (auto& list : lists)
            TRY(out.add(std::move(list), std::nullopt));
        return {};
    };
    // `next`: the paragraph after it, when there is one.
    auto emit = [&](Paragraph& p, const Paragraph* next) -> Expected<void> {
        const bool bold = bold_line(p);
        struct Remember {
            bool& into;
            bool value;
            ~Remember() { into = value; }
        } remember{after_bold_line, bold};
        if (!p.marker) {
            TRY(flush_items());
            indents.clear();
        }
        if (p.code)
            return out.add(Block{Block::Code{code_text(p.code_lines), std::nullopt}}, std::nullopt);
        if (p.table) {
            std::vector<TablePart> parts{{&p.page->lines, *p.table}};
            parts.insert(parts.end(), p.more.begin(), p.more.end());
            return out.add(Block{TRY(table_of(parts))}, std::nullopt);
        }
        if (p.marker) {
            std::string text = cleaned_text(p.text.substr(p.marker->length));
            // Deeper items sit further in (right, or left in a list
            // written right to left); a level ends where an item starts
            // further out.
            const double indent = indent_of(p);
            while (!indents.empty() && indent < indents.back() - 2)
                indents.pop_back();
            if (indents.empty() || indent > indents.back() + 2)
                indents.push_back(indent);
            ListEntry entry;
            entry.blocks.push_back(Block{Block::Paragraph{{Inline::plain(std::move(text))}}});
            entry.kind = p.marker->kind;
            entry.number = p.marker->number;
            entry.level = static_cast<uint32_t>(indents.size() - 1);
            items.push_back(std::move(entry));
            return {};
        }
        const bool heading = is_heading(p, next);
        std::string text = cleaned_text(std::move(p.text));  // the paragraph is let go after
        if (heading) {
            if (!outline.empty()) {
                outline.use(*p.entry);
                headings.push_back(outline.level(*p.entry));
            } else {
                headings.push_back(tagged ? p.tagged : rank_key(p));
            }
            return out.add(Block{Block::Heading{1, {Inline::plain(std::move(text))}, std::nullopt}}, headings.back());
        }
        return out.add(Block{Block::Paragraph{{Inline::plain(std::move(text))}}}, std::nullopt);
    };

    // Paragraphs page by page. Lines of one paragraph sit at the page's
    // usual distance; a paragraph break adds a fifth of a line or more, and
    // a line with a list marker starts an item. A paragraph that runs on at
    // the top of the next page continues there; the notes of a page follow
    // the paragraph its text ends with. Only the last paragraph can still
    // grow: `paragraphs` holds it alone once there is one.
    std::vector<Paragraph> paragraphs;
    std::vector<Paragraph> notes;  // of the pages before, waiting for their paragraph to end
    bool runs_on = false;          // the last paragraph may continue on the next page
    bool ran_full = false;         // and its last line filled the measure of its page
    auto push = [&](Paragraph p) -> Expected<void> {
        if (!paragraphs.empty()) {
            TRY(emit(paragraphs.back(), &p));
            paragraphs.clear();
        }
        paragraphs.push_back(std::move(p));
        return {};
    };
    auto flush_notes = [&]() -> Expected<void> {
        for (auto& n : notes)
            TRY(push(std::move(n)));
        notes.clear();
        return {};
    };
    size_t released = 0;  // pages let go
    auto gap_between = [](const Line& a, const Line& b) { return b.top - a.bottom; };
    auto height_of = [](const Line& a) { return std::max(a.bottom - a.top, 1.0); };
    auto candidate = [&](const Line& a, const Line& b) {
        const double gap = gap_between(a, b);
        return half_points(a.size) == half_points(b.size) && gap >= -0.5 * height_of(a) && gap <= 0.8 * height_of(a);
    };
    auto size_of = [&](const Line& a) { return a.size > 0 ? a.size : height_of(a); };
    auto pitch_of = [](const Line& a, const Line& b) { return b.top - a.top; };
    for (size_t at = 0; at < pages.size(); ++at) {
        pages[at] = kept.take(at);
        kept.drop_running(pages[at], at);
        const PageLines& page = pages[at];
        // The line before may be the last one of the page before; a table
        // still open looks at its rows.
        size_t keep = at > 0 ? at - 1 : 0;
        if (!paragraphs.empty() && paragraphs.back().table)
            keep = std::min(keep, static_cast<size_t>(paragraphs.back().page - pages.data()));
        for (; released < keep; ++released)
            pages[released] = PageLines{};
        const size_t note_from = first_note_line(page, body);
        // The usual distance between the lines of a paragraph: the most
        // common one of those up to one and a half times the font size
        // (wider ones part paragraphs); when there is none, single spacing.
        std::map<long, size_t> pitches;  // half points -> times
        for (size_t i = 1; i < note_from; ++i) {
            const Line& a = page.lines[i - 1];
            if (candidate(a, page.lines[i]) && pitch_of(a, page.lines[i]) <= 1.5 * size_of(a))
                ++pitches[half_points(pitch_of(a, page.lines[i]))];
        }
        std::optional<double> usual;
        size_t seen = 0;
        for (const auto& [pitch, times] : pitches)
            if (times > seen) {
                seen = times;
                usual = double(pitch) / 2;
            }
        // Lines set clearly larger than the body text (a heading that
        // wraps) go by their own size.
        auto same_paragraph = [&](const Line& a, const Line& b) {
            const double limit = double(half_points(a.size)) >= 1.2 * double(body)
                                     ? 1.5 * size_of(a)
                                     : usual.value_or(1.3 * size_of(a)) + 0.2 * size_of(a);
            return candidate(a, b) && pitch_of(a, b) <= limit;
        };
        // Columns of code or of a table of contents line up without
        // being a table.
        std::vector<TableRun> tables = find_tables(page.lines);
        std::erase_if(tables, [&](const TableRun& run) {
            size_t fixed = 0, contents = 0;
            for (size_t k = run.first; k < run.first + run.count; ++k) {
                fixed += code_font && page.lines[k].monospace ? 1 : 0;
                contents += contents_entry(page.lines[k].text) ? 1 : 0;
            }
            return fixed * 2 > run.count || contents * 2 > run.count;
        });
        // A table ruled cell by cell is read from its rules, and the
        // lines it holds make no other table.
        for (const RuledTable& ruled : page.ruled) {
            std::erase_if(tables, [&](const TableRun& run) {
                return run.first < ruled.first + ruled.count && ruled.first < run.first + run.count;
            });
            TableRun run;
            run.first = ruled.first;
            run.count = ruled.count;
            run.ruled = &ruled;
            tables.push_back(std::move(run));
        }
        std::sort(tables.begin(), tables.end(), [](const TableRun& a, const TableRun& b) { return a.first < b.first; });
        const std::vector<Measure> measures = measures_of(page);
        auto next_table = tables.begin();
        const Line* previous = nullptr;
        size_t start = 0;
        // A table at the end of the page before goes on with the rows at
        // the top of this one.
        // A ruled table at the end of the page before goes on with a ruled
        // table of as many columns at the top of this one (a header row
        // the word processor repeats over it is not read again); a table
        // of aligned columns goes on with aligned rows only.
        if (runs_on && !paragraphs.empty() && paragraphs.back().table && paragraphs.back().table->ruled) {
            Paragraph& table = paragraphs.back();
            const RuledTable& last = table.more.empty() ? *table.table->ruled : *table.more.back().run.ruled;
            if (next_table != tables.end() && next_table->first == 0 && next_table->ruled &&
                next_table->ruled->rows.front().size() == last.rows.front().size()) {
                table.more.push_back({&page.lines, *next_table});
                start = next_table->count;
                ++next_table;
            }
        } else if (runs_on && !paragraphs.empty() && paragraphs.back().table) {
            Paragraph& table = paragraphs.back();
            const size_t before_ruled = page.ruled.empty() ? page.lines.size() : page.ruled.front().first;
            const TablePart last = table.more.empty() ? TablePart{&table.page->lines, *table.table} : table.more.back();
            // The columns go on from the last row of a piece for each: a
            // wrapped cell's line or a row with cells left empty has fewer.
            const Line& row = (*last.lines)[last_full_row(last.run)];
            if (next_table != tables.end() && next_table->first == 0 && !next_table->ruled && !page.lines.empty() &&
                continues_table(row, page.lines[0])) {
                // The run found on this page, its wrapped lines and rows
                // with cells left empty as it found them.
                start = next_table->count;
                table.more.push_back({&page.lines, *next_table++});
            } else {
                size_t rows = 0;
                while (rows < note_from && rows < before_ruled && rows < page.lines.size() &&
                       continues_table(row, page.lines[rows]))
                    ++rows;
                if (rows > 0) {
                    table.more.push_back({&page.lines, TableRun{0, rows}});
                    start = rows;
                }
            }
        }
        for (size_t i = start; i < page.lines.size(); ++i) {
            const Line& line = page.lines[i];
            const bool note = i >= note_from;
            // The line's title key, made once when an outline entry asks.
            std::optional<std::string> line_key;
            const auto key_of_line = [&]() -> const std::string& {
                if (!line_key)
                    line_key = title_key(line.text);
                return *line_key;
            };
            if (!note && next_table != tables.end() && next_table->first == i) {
                TRY(flush_notes());
                // A table's text is read from its rows when it is made.
                TRY(push(Paragraph{{}, line.size, false, next_table->count, line.left, &page, *next_table}));
                i += next_table->count - 1;
                ++next_table;
                previous = nullptr;
                runs_on = i + 1 >= note_from;  // the table may go on on the next page
                ran_full = false;
                continue;
            }
            // Lines in a fixed-width font are code, one block while they
            // follow each other (a blank line or two between them, the top
            // of the next page), each line kept.
            // A heading set in a fixed-width font (an element's name, a
            // command) is no code: its outline entry or its tag says so;
            // nor is a contents line, its dots evenly set.
            // A reference manual heads each entry with a line of its name
            // and, far right of it, what it is ("abbreviate   Abbreviate
            // Strings"): the name, the line's first piece, is the title.
            const auto piece_entry = [&]() -> std::optional<size_t> {
                if (line.pieces.size() < 2)
                    return std::nullopt;
                return outline.titled(at, title_key(line.pieces[0].text));
            };
            const bool named_heading = (tagged && line.heading) ||
                                       (outline.on_page(at) && (outline.started_by(at, key_of_line()) || piece_entry()));
            // Nor is a line a prose paragraph runs on into, set mostly in
            // a fixed-width font for the name or the code it quotes: the
            // line before it fills its measure, does not announce what
            // follows, and stands at the page's usual line distance from
            // it, the line starting where that paragraph's lines do.
            const bool runs_on_from_prose = [&] {
                // At the top of a page, the line goes on with the paragraph
                // the page before ends with, whose sentence runs on and
                // whose last line filled its measure.
                if (!previous && runs_on && ran_full && !paragraphs.empty()) {
                    const Paragraph& last = paragraphs.back();
                    return !last.code && !last.table && !last.gapped && !last.right_to_left && line.pieces.empty() &&
                           half_points(last.size) == half_points(line.size) && last.bold == line.bold;
                }
                // (The line before may be the last of the page before.)
                const std::less<const Line*> lower;
                if (!previous || lower(previous, page.lines.data()) ||
                    !lower(previous, page.lines.data() + page.lines.size()) || paragraphs.empty() ||
                    paragraphs.back().code || paragraphs.back().table || !usual || previous->monospace ||
                    previous->right_to_left || !previous->pieces.empty())
                    return false;
                const Measure& measure = measures[static_cast<size_t>(previous - page.lines.data())];
                const double em = size_of(*previous);
                const std::string_view before = previous->text;
                return previous->right >= measure.right - 2 * em && std::abs(line.left - measure.left) <= 0.5 * em &&
                       candidate(*previous, line) && pitch_of(*previous, line) <= *usual + 0.1 * em &&
                       !before.ends_with(':');
            }();
            // A bullet drawn before a fixed-width item ("• INTEGER;") makes
            // a list item of it.
            const auto bulleted = [&] {
                if (line.text.empty() || static_cast<unsigned char>(line.text[0]) < 0x80)
                    return false;
                const auto marker = marker_of(line.text);
                return marker && marker->kind == MarkerKind::Bullet;
            };
            if (!note && line.monospace && code_font && !named_heading && !contents_entry(line.text) &&
                !runs_on_from_prose && !bulleted()) {
                Paragraph* last = paragraphs.empty() ? nullptr : &paragraphs.back();
                const double gap = previous ? gap_between(*previous, line) : 0;
                const bool goes_on = last && last->code && (previous ? gap <= 2.5 * height_of(*previous) : runs_on);
                if (goes_on) {
                    if (previous && gap > 0.7 * height_of(*previous))
                        last->code_lines.push_back({});
                    last->code_lines.push_back({line.text, line.left, line.right});
                    ++last->lines;
                } else {
                    TRY(flush_notes());
                    Paragraph p;
                    p.size = line.size;
                    p.lines = 1;
                    p.left = line.left;
                    p.page = &page;
                    p.code = true;
                    p.code_lines.push_back({line.text, line.left, line.right});
                    TRY(push(std::move(p)));
                }
                previous = &line;
                if (i + 1 == note_from || i + 1 == page.lines.size()) {
                    runs_on = true;
                    ran_full = false;
                    previous = nullptr;
                }
                continue;
            }
            std::optional<Marker> marker = note ? std::nullopt : marker_of(line.text);
            // A number that goes on with the sentence of the line above
            // ("Refs. 1 and" "4. By default") starts no list item: that
            // line, of a paragraph that is none, fills its measure and
            // ends no sentence, and the number stands at the paragraph's
            // left, right under it, or a little in from it where the
            // paragraph's lines after its first stand in (a
            // bibliography's entry, "edited by" "E. Beutler").
            if (marker && marker->kind != MarkerKind::Bullet && previous && !paragraphs.empty() &&
                !paragraphs.back().marker && !paragraphs.back().code && !paragraphs.back().table &&
                !ends_sentence(previous->text) && candidate(*previous, line) && !previous->right_to_left &&
                !line.right_to_left && previous->pieces.empty()) {
                const std::less<const Line*> lower;
                if (!lower(previous, page.lines.data()) && lower(previous, page.lines.data() + page.lines.size())) {
                    const Measure& measure = measures[static_cast<size_t>(previous - page.lines.data())];
                    const double em = size_of(*previous);
                    const Paragraph& into_p = paragraphs.back();
                    const bool hanging = into_p.lines >= 1 && previous->left - into_p.left >= -0.5 * em &&
                                         line.left - into_p.left >= 0.5 * em && line.left - into_p.left <= 3 * em &&
                                         line.left - previous->left >= -0.5 * em;
                    if (previous->right >= measure.right - 2 * em &&
                        (std::abs(line.left - previous->left) <= 0.5 * em || hanging) &&
                        pitch_of(*previous, line) <= usual.value_or(1.3 * em) + 0.2 * em)
                        marker.reset();
                }
            }
            // A line of a table of contents is an item of a list.
            std::optional<std::string> contents = note || marker ? std::nullopt : contents_entry(line.text);
            if (contents)
                marker = Marker{MarkerKind::Bullet, 1, 0};
            if (tagged && line.heading) {  // "1. Scope" as a heading is no list item
                marker.reset();
                contents.reset();
            }
            std::vector<Paragraph>& into = note ? notes : paragraphs;
            const bool new_note = note && (i == note_from || starts_note(line.text));
            // A line of an outline entry's title is a paragraph of its own
            // with the other lines of that title, whatever its spacing
            // says, and neither a list item ("1. Scope") nor part of
            // another paragraph.
            std::optional<bool> title_joins;
            std::optional<size_t> entry;
            bool entry_by_piece = false;
            if (!note && outline.on_page(at)) {
                const std::string& key = key_of_line();
                const Paragraph* last = paragraphs.empty() ? nullptr : &paragraphs.back();
                if (last && last->entry && last->page == &page) {
                    const std::string so_far = title_key(last->text);
                    title_joins = false;
                    for (const std::string& title : outline.keys(*last->entry))
                        if (so_far.size() < title.size() && !key.empty() &&
                            title.compare(so_far.size(), key.size(), key) == 0)
                            title_joins = true;
                }
                if (!title_joins.value_or(false)) {
                    entry = outline.started_by(at, key);
                    if (!entry && (entry = piece_entry()))
                        entry_by_piece = true;
                    if (entry) {
                        title_joins = false;
                        marker.reset();
                        contents.reset();
                    }
                }
            }
            bool joins = false;
            if (!marker && !new_note && previous && !into.empty())
                joins = same_paragraph(*previous, line) &&
                        (note || !starts_paragraph(into.back(), *previous, line,
                                                   measures[static_cast<size_t>(previous - page.lines.data())]));
            // A taller word in the line (code set in another font) may set
            // the lines further apart than the paragraph's usual distance:
            // a word broken between them holds them together all the same.
            if (!joins && !marker && !new_note && previous && !into.empty() && breaks_word(previous->text, line.text) &&
                half_points(previous->size) == half_points(line.size) && line.top > previous->top &&
                pitch_of(*previous, line) <= 2 * size_of(*previous))
                joins = true;
            // A list item's next line, set where its text starts (past the
            // marker, in its direction), goes on with the item while its
            // sentence runs on, though a taller sign (brackets around
            // Persian words) sets it further down than the item's lines.
            if (!joins && !marker && !new_note && !note && previous && !into.empty() && into.back().marker &&
                !into.back().table && !into.back().code && line.pieces.empty() && previous->pieces.empty() &&
                half_points(previous->size) == half_points(line.size) && line.top > previous->top &&
                pitch_of(*previous, line) <= 2 * size_of(*previous) && !ends_sentence(into.back().text)) {
                const bool rtl = previous->right_to_left && line.right_to_left;
                const double in = rtl ? previous->right - line.right : line.left - previous->left;
                const double em = size_of(*previous);
                joins = in >= 0.3 * em && in <= 3 * em;
            }
            // The foot of a column goes on at the head of the next one,
            // as a page does on the next page, unless its sentence ended.
            // The column's last line fills it, as prose does (a table's
            // cells, read a column at a time, do not). Both lines have
            // the other column beside them, or one has and the next
            // column's head fills its column too: the foot of the first
            // column may stand below the last line of the second.
            auto fills = [&](const Line& l) {
                const Measure& m = measures[static_cast<size_t>(&l - page.lines.data())];
                return l.right - l.left >= 0.8 * (m.right - m.left) && l.right - l.left >= 8 * size_of(l);
            };
            if (!joins && !marker && !new_note && !note && previous && !into.empty() && line.top < previous->top &&
                line.left >= previous->right && line.pieces.empty() && previous->pieces.empty() && fills(*previous) &&
                [&] {
                    const bool before = measures[static_cast<size_t>(previous - page.lines.data())].in_columns;
                    const bool here = measures[static_cast<size_t>(&line - page.lines.data())].in_columns;
                    return (before && here) || ((before || here) && fills(line));
                }() &&
                half_points(previous->size) == half_points(line.size) && previous->bold == line.bold &&
                !into.back().table && !into.back().code && !ends_sentence(into.back().text))
                joins = true;
            if (!marker && !note && !previous && runs_on && !paragraphs.empty()) {
                const Paragraph& last = paragraphs.back();
                joins = !last.table && half_points(last.size) == half_points(line.size) && last.bold == line.bold &&
                        line.pieces.empty() && !last.gapped;
            }
            if (title_joins)
                joins = *title_joins;
            // A tagged heading's lines are one paragraph, never part of another.
            if (tagged && !note && previous && !into.empty() && !into.back().code && !into.back().table &&
                (line.heading || into.back().tagged))
                joins = line.heading == into.back().tagged && candidate(*previous, line);
            if (joins && too_long(into.back().text, line.text))
                joins = false;
            if (!note && !paragraphs.empty() && paragraphs.back().code)
                joins = false;
            if (joins) {
                Paragraph& p = into.back();
                if (!unhyphenated(p.text, line.text))
                    p.text.push_back(' ');
                p.text += line.text;
                if (++p.lines == 2 && !note) {
                    const double em = size_of(line);
                    p.hanging = line.left - p.left >= 0.5 * em && line.left - p.left <= 3 * em;
                }
                p.far_left = std::min(p.far_left, line.left);
                p.far_right = std::max(p.far_right, line.right);
            } else {
                if (!note)
                    TRY(flush_notes());
                Paragraph p{line.text,    line.size, line.bold, 1,    line.left, &page,
                            std::nullopt, {},        marker,    note, entry,     !line.pieces.empty(),
                            line.left,    line.right};
                p.tagged = note ? 0 : line.heading;
                p.entry_by_piece = entry_by_piece;
                p.right_to_left = line.right_to_left;
                if (contents)
                    p.text = std::move(*contents);
                if (new_note)
                    p.text = spaced_note_number(std::move(p.text));
                if (note)
                    notes.push_back(std::move(p));
                else
                    TRY(push(std::move(p)));
            }
            previous = &line;
            if (i + 1 == note_from || i + 1 == page.lines.size()) {
                if (!note) {
                    runs_on = !paragraphs.empty() &&
                              (paragraphs.back().table || !ends_sentence(paragraphs.back().text));
                    const Measure& measure = measures[static_cast<size_t>(&line - page.lines.data())];
                    ran_full =
                        !line.monospace && line.pieces.empty() && line.right >= measure.right - 2 * size_of(line);
                }
                previous = note ? previous : nullptr;
            }
        }
        if (!runs_on)
            TRY(flush_notes());
    }
    TRY(flush_notes());
    if (!paragraphs.empty())
        TRY(emit(paragraphs.back(), nullptr));
    TRY(flush_items());

    if (!outline.empty() || tagged) {
        std::vector<uint8_t> levels(headings.begin(), headings.end());
        return out.finish(levels);
    }
    std::vector<long> keys = headings;
    std::sort(keys.begin(), keys.end(), std::greater<>());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<uint8_t> levels;
    levels.reserve(headings.size());
    for (long key : headings) {
        const auto rank = std::find(keys.begin(), keys.end(), key) - keys.begin();
        levels.push_back(static_cast<uint8_t>(std::min<long>(rank + 1, 6)));
    }
    return out.finish(levels);
}

// The blocks themselves.
struct BlockList {
    std::vector<Block> blocks;
    std::vector<size_t> headings;

    Expected<void> add(Block&& block, std::optional<long> heading)
    {
        if (heading)
            headings.push_back(blocks.size());
        blocks.push_back(std::move(block));
        return {};
    }
    Expected<void> finish(const std::vector<uint8_t>& levels)
    {
        for (size_t k = 0; k < headings.size(); ++k)
            std::get<Block::Heading>(blocks[headings[k]].v).level = levels[k];
        return {};
    }
};

// The Markdown of the blocks as the document pass writes them (blocks of
// plain text only: no notes, no links, no anchors), each block written and
// let go as it comes. A heading is written with the marks of the deepest
// level; those its level does not need are taken out at the end, in one
// pass over the text.
struct MarkdownText {
    static constexpr uint8_t kDeepest = 6;
    struct Placed {
        size_t heading = 0;  // its index among all headings
        size_t at = 0;       // where its marks start
        size_t size = 0;     // written at the deepest level
    };
    // The clock is read every so many blocks (a block is written in
    // microseconds) and once more at the end.
    static constexpr size_t kBlocksPerClock = 16;
    std::string out;
    std::vector<Placed> placed;  // headings that wrote something
    size_t headings = 0;
    size_t blocks = 0;
    markdown::Ctx ctx;

    Expected<void> add(Block&& block, std::optional<long> heading)
    {
        if (heading)
            std::get<Block::Heading>(block.v).level = kDeepest;
        const std::string text = markdown::render_block(block, ctx);
        block.v.emplace<Block::Rule>();  // let go at once
        const size_t index = heading ? headings++ : 0;
        if (!text.empty()) {
            if (!out.empty())
                out += "\n\n";
            if (heading)
                placed.push_back({index, out.size(), text.size()});
            else
                TRY(conversion::charge_bytes(text.size() + 2));
            out += text;
        }
        if (++blocks % kBlocksPerClock == 0)
            return conversion::check_time();
        return {};
    }

    Expected<void> finish(const std::vector<uint8_t>& levels)
    {
        TRY(conversion::check_time());
        size_t write = 0, read = 0;
        for (const auto& h : placed) {
            const uint8_t level = levels[h.heading];
            TRY(conversion::charge_bytes(h.size - kDeepest + level + 2));
            std::memmove(out.data() + write, out.data() + read, h.at - read);
            write += h.at - read;
            read = h.at + (kDeepest - level);
        }
        std::memmove(out.data() + write, out.data() + read, out.size() - read);
        out.resize(write + out.size() - read);
        if (!out.empty())
            out += '\n';
        return {};
    }
};

}  // namespace

Expected<std::vector<Block>> lay_out(KeptPages pages, std::vector<OutlineEntry> outline)
{
    BlockList out;
    TRY(lay_out_into(std::move(pages), std::move(outline), out));
    return std::move(out.blocks);
}

Expected<std::string> lay_out_markdown(KeptPages pages, std::vector<OutlineEntry> outline)
{
    MarkdownText out;
    // About as much Markdown as text: room for it from the start, so that
    // the text is not copied into a larger string (twice its size, for a
    // moment) as it grows. Room that is not written costs no memory.
    const size_t text = pages.text_bytes();
    out.out.reserve(text + text / 8);
    TRY(lay_out_into(std::move(pages), std::move(outline), out));
    return std::move(out.out);
}

bool EncodingCount::add(std::string_view text)
{
    bool valid = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        // ASCII is never suspicious, and its blanks do not count: a byte
        // above the space is a character at once. The run is counted apart
        // from the tally, which the compiler would otherwise write back
        // after every byte (the text's bytes may alias it).
        uint64_t ascii = 0;
        for (; at < text.size() && bytes[at] < 0x80; ++at) {
            const unsigned char b = bytes[at];
            ascii += b > ' ' || !(b == ' ' || b == '\t' || b == '\n' || b == '\r');
        }
        characters += ascii;
        if (at >= text.size())
            break;
        const Utf8Char u = utf8_decode(text, at);
        at += u.size;
        valid = valid && u.valid;
        const char32_t c = u.code;
        if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0)
            continue;
        ++characters;
        if (c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
            ++suspicious;
    }
    return valid;
}

bool EncodingCount::broken() const { return suspicious >= 3 && suspicious * 20 >= characters; }

Classification classify(size_t pages, size_t pages_with_text)
{
    if (pages_with_text == 0)
        return Classification::Scanned;
    if (pages_with_text < pages)
        return Classification::Mixed;
    return Classification::TextBased;
}

}  // namespace pelunox::dedevi::pdf

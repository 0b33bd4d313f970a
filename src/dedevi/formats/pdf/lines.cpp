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

#include "dedevi/formats/pdf/markers.hpp"

namespace pelunox::dedevi::pdf {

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

namespace {

double word_size(const Word& w) { return w.font_size > 0 ? w.font_size : w.height; }

}  // namespace

bool blank(std::string_view text)
{
    for (char c : text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'))
            return false;
    return true;
}

namespace {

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
    bool lead_open = true;  // the words so far are bold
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
                    if (gap > kNarrowGap * std::max(w.height, 1.0) && !w.monospace && !words[order[k - 1]].monospace)
                        line.narrow_gaps.push_back({right, w.x, line.text.size()});
                    line.text.append(spaces_between(words[order[k - 1]], w, gap), ' ');
                }
            }
            line.left = std::min(line.left, w.x);
            line.top = std::min(line.top, w.y);
            line.bottom = std::max(line.bottom, w.y + w.height);
        }
        line.text += w.text;
        if (lead_open && w.bold)
            line.bold_lead = line.text.size();
        lead_open = lead_open && w.bold;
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
        line.lost_glyphs = line.lost_glyphs || w.lost_glyphs;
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
    const size_t bold_lead = left.bold_lead;
    const double gap = right.left - left.right;
    const double height = std::max({a.bottom - a.top, b.bottom - b.top, 1.0});
    std::string text = left.text;
    text += ' ';
    text += right.text;
    std::vector<Piece> pieces = std::move(left.pieces);
    std::vector<Line::Gap> gaps = std::move(left.narrow_gaps);
    const bool joined_piece = !(apart || gap > kColumnGap * height || pieces.empty() || right.pieces.empty());
    if (joined_piece && gap > kNarrowGap * height)
        gaps.push_back({left.right, right.left, left.text.size()});
    for (const Line::Gap& g : right.narrow_gaps)
        gaps.push_back({g.left, g.right, g.at + left.text.size() + 1});
    if (!joined_piece) {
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
    a.lost_glyphs = a.lost_glyphs || b.lost_glyphs;
    a.left = std::min(a.left, b.left);
    a.right = std::max(a.right, b.right);
    a.top = std::min(a.top, b.top);
    a.bottom = std::max(a.bottom, b.bottom);
    a.text = std::move(text);
    a.bold_lead = bold_lead;
    a.pieces = std::move(pieces);
    a.narrow_gaps = std::move(gaps);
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
        return (needs_reordering(a.text) || signs(a)) && (needs_reordering(b.text) || signs(b)) &&
               !(signs(a) && signs(b));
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

}  // namespace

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

namespace {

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

// A line's height, a point at least.
double run_line_height(const Line& l) { return std::max(l.bottom - l.top, 1.0); }

// Whether a text holds `most` characters at most, counted no further than
// that: a line's pieces are asked about against every line beside them.
bool characters_within(std::string_view text, size_t most)
{
    if (text.size() <= most)  // no more characters than bytes
        return true;
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80 && ++n > most)
            return false;
    return true;
}

// Whether each piece of a line holds `most` characters at most.
bool pieces_within(const Line& l, size_t most)
{
    if (l.pieces.size() == 1)
        return characters_within(l.text, most);
    for (const auto& piece : l.pieces)
        if (!characters_within(piece.text, most))
            return false;
    return true;
}

// Longer lines beside one another are columns of running text.
bool short_line(const Line& l)
{
    constexpr size_t kLongestCell = 30;  // characters
    return pieces_within(l, kLongestCell);
}

// What a table's cell may hold.
bool cell_line(const Line& l)
{
    constexpr size_t kLongestTableCell = 60;  // characters
    return pieces_within(l, kLongestTableCell);
}

// Whether `line` stands higher than the line before it: it starts a run.
bool goes_up(const Line& before, const Line& line) { return line.top < before.top - 0.5 * run_line_height(line); }

// The lines of a run that stand beside a line of the run before, and what
// they are.
struct RunPartners {
    std::vector<size_t> partner;  // per line of the run, the line of the run before (SIZE_MAX: none)
    size_t matched = 0, items = 0;
    size_t opposed = 0;        // the run's lines with a line of the run before beside them
    size_t onward = SIZE_MAX;  // the line before whose rest is the run's first line
};

// The rest of a line the extractor took apart at a wide space of
// justified text, read after the line below its start ("[1] E.
// Witten," "therein" "(2001), and references"): the run's first
// line, a line's length of prose, starting a word's space right
// of one of the last lines before at its height, whose next line
// lies below it and ends short of that rest. It is that line's own
// text again. Code beside its line numbers, and right-to-left text
// the extractor reads in its own order, are not that.
size_t rest_of_line(const std::vector<Line>& before, const Line& first, const ColumnBands& columned)
{
    auto prose_line = [](const Line& l) {
        return !l.monospace && !bare_number(l.text) && !lone_marker(l.text) && !needs_reordering(l.text);
    };
    if (short_line(first) || !prose_line(first))
        return SIZE_MAX;
    for (size_t j = before.size() > 3 ? before.size() - 3 : 0; j + 1 < before.size(); ++j) {
        const Line& b = before[j];
        const Line& below = before[j + 1];
        const double gap = first.left - b.right;
        if (std::fabs(b.top - first.top) <= 0.5 * run_line_height(b) && gap > 0 &&
            gap <= kColumnGap * run_line_height(b) && !columned.apart(b, first) && prose_line(b) &&
            below.top >= b.bottom - 0.5 * run_line_height(b) && below.right <= first.left)
            return j;
    }
    return SIZE_MAX;
}

// The lines of the run before that the run's lines stand beside, as parts
// of one line: short lines beside short ones, a list marker and its
// item's text, a number and its title or contents line.
RunPartners partners_of(const std::vector<Line>& before, const std::vector<Line>& run, const ColumnBands& columned)
{
    RunPartners found;
    found.partner.assign(run.size(), SIZE_MAX);
    found.onward = rest_of_line(before, run.front(), columned);
    if (found.onward != SIZE_MAX) {
        found.partner[0] = found.onward;
        ++found.matched;
        ++found.items;
    }
    // Whether a line is short, found once for each line asked about.
    std::vector<int8_t> short_before(before.size(), -1), short_run(run.size(), -1);
    auto is_short = [](std::vector<int8_t>& known, const Line& l, size_t i) {
        if (known[i] < 0)
            known[i] = short_line(l) ? 1 : 0;
        return known[i] == 1;
    };
    for (size_t k = found.onward == SIZE_MAX ? 0 : 1; k < run.size(); ++k) {
        bool beside = false;
        for (size_t j = 0; j < before.size(); ++j) {
            const Line& b = before[j];
            if (std::fabs(b.top - run[k].top) > 0.5 * run_line_height(b) || columned.apart(b, run[k]))
                continue;
            const double gap = run[k].left > b.right ? run[k].left - b.right : b.left - run[k].right;
            if (gap > 0 && !beside) {
                beside = true;
                ++found.opposed;
            }
            // A list marker and its item's text, close beside it.
            const bool item = lone_marker(b.text) && gap > 0 && gap <= 3 * run_line_height(b);
            // A chapter's number drawn apart at the right of its
            // right-to-left contents line or title.
            auto numbers = [&](const Line& number, const Line& title) {
                return number.left >= title.right && number.left - title.right <= 3 * run_line_height(number) &&
                       bare_number(number.text) && needs_reordering(title.text);
            };
            const bool chapter = numbers(b, run[k]) || numbers(run[k], b);
            // A section's number beside its contents line, or the
            // other way round; a contents line's page beside its
            // dots, drawn after all the titles of the page.
            auto leads = [](const Line& l) { return contents_entry(l.text) || leads_to_page_either_way(l.text); };
            const bool short_k = is_short(short_run, run[k], k);
            const bool numbered = gap > 0 && ((short_k && leads(b)) || (is_short(short_before, b, j) && leads(run[k])));
            if (item || chapter || numbered || (gap > 0 && short_k && is_short(short_before, b, j))) {
                found.partner[k] = j;
                ++found.matched;
                found.items += item || chapter ? 1 : 0;
                break;
            }
        }
    }
    return found;
}

// Joins the run's lines to the lines of the run before (`joined`'s last)
// they stand beside, or adds the run after it.
void join_run(std::vector<std::vector<Line>>& joined, std::vector<Line>&& run, const ColumnBands& columned)
{
    std::vector<Line>& before = joined.back();
    RunPartners found = partners_of(before, run, columned);
    std::vector<size_t>& partner = found.partner;
    const size_t onward = found.onward;
    // A run at least half of whose lines beside others are short ones
    // beside short ones is a column of a table: a longer cell beside
    // a row joins it too. Columns of prose have lines beside each
    // other all the way down, few of them short.
    const bool table_column = found.matched >= 1 && found.opposed >= 2 && found.matched * 2 >= found.opposed;
    // A short line alone, read after the lines below it, beside a line
    // of its column at its height: an equation's number the producer
    // drew last. It goes with that line, not under the column's foot.
    const bool late =
        run.size() == 1 && partner[0] != SIZE_MAX && onward == SIZE_MAX && columned.within(run[0].top, run[0].bottom) &&
        columned.within(before[partner[0]].top, before[partner[0]].bottom) && before.back().top > run[0].bottom;
    if (found.matched < 2 && found.items == 0 && !table_column && !late) {
        joined.push_back(std::move(run));
        return;
    }
    // The rest of a line alone: the run's other lines stay as they
    // were read, after it.
    if (onward != SIZE_MAX && found.matched == 1 && !table_column) {
        join_beside(before[onward], std::move(run.front()), false);
        run.erase(run.begin());
        if (!run.empty())
            joined.push_back(std::move(run));
        return;
    }
    if (table_column)
        for (size_t k = 0; k < run.size(); ++k) {
            if (partner[k] != SIZE_MAX || !cell_line(run[k]))
                continue;
            for (size_t j = 0; j < before.size(); ++j) {
                const Line& b = before[j];
                const double gap = run[k].left > b.right ? run[k].left - b.right : b.left - run[k].right;
                if (std::fabs(b.top - run[k].top) <= 0.5 * run_line_height(b) && gap > 0 && cell_line(b) &&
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
    // In order from the top, lines at one height as they were: their
    // places are sorted, and each line is moved once.
    auto higher = [](const Line& a, const Line& b) { return a.top < b.top; };
    if (std::is_sorted(before.begin(), before.end(), higher))
        return;
    std::vector<uint32_t> order(before.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = static_cast<uint32_t>(k);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return higher(before[a], before[b]); });
    std::vector<Line> sorted;
    sorted.reserve(before.size());
    for (uint32_t k : order)
        sorted.push_back(std::move(before[k]));
    before = std::move(sorted);
}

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
    // Runs of lines each lower than the one before; a page that is one run
    // has nothing to join.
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
        if (joined.empty())
            joined.push_back(std::move(run));
        else
            join_run(joined, std::move(run), columned);
    }
    lines.clear();
    for (auto& run : joined)
        for (auto& line : run)
            lines.push_back(std::move(line));
}

// Whether a line leaves the stretch from `left` to `right` free, at least
// in part, where its pieces part or a narrow gap lies.
bool parts_at(const Line& line, double left, double right)
{
    auto overlaps = [&](double a, double b) { return std::min(b, right) - std::max(a, left) > 0; };
    for (size_t k = 0; k + 1 < line.pieces.size(); ++k)
        if (overlaps(line.pieces[k].right, line.pieces[k + 1].left))
            return true;
    return std::any_of(line.narrow_gaps.begin(), line.narrow_gaps.end(),
                       [&](const Line::Gap& g) { return overlaps(g.left, g.right); });
}

// Whether a line may be a row of close-set columns: pieces, or gaps a
// column's may be.
bool may_part(const Line& line)
{
    return !line.right_to_left && (line.pieces.size() >= 2 || !line.narrow_gaps.empty());
}

// The line split at those of its narrow gaps where two more of `run`'s
// lines part too. A line of one piece whose spaces are all as wide as one
// another, as a justified line's are, stays whole; so does a section's
// number that starts a line, set in a box of its own width before its
// title, as in a list of contents.
Line split_where_shared(const Line& line, std::span<const Line> run)
{
    Line out = line;
    const double height = std::max(line.bottom - line.top, 1.0);
    if (line.pieces.size() < 2 &&
        line.narrow_gaps.size() == static_cast<size_t>(std::count(line.text.begin(), line.text.end(), ' '))) {
        auto [least, most] = std::minmax_element(
            line.narrow_gaps.begin(), line.narrow_gaps.end(),
            [](const Line::Gap& a, const Line::Gap& b) { return a.right - a.left < b.right - b.left; });
        if ((most->right - most->left) - (least->right - least->left) < 0.1 * height)
            return out;
    }
    if (out.pieces.empty())
        out.pieces.push_back({line.text, line.left, line.right});
    spell_out(out);
    for (const Line::Gap& gap : line.narrow_gaps) {
        size_t shared = 0;
        for (const Line& other : run)
            shared += &other != &line && parts_at(other, gap.left, gap.right);
        if (shared < 2)
            continue;
        // The pieces stand in the line's text one after another, a space
        // apart.
        size_t start = 0;
        for (size_t k = 0; k < out.pieces.size(); ++k) {
            Piece& piece = out.pieces[k];
            const size_t end = start + piece.text.size();
            if (gap.at > start && gap.at < end && piece.text[gap.at - start] == ' ') {
                if (start == 0 && bare_number(std::string_view(piece.text).substr(0, gap.at)))
                    break;
                Piece after{piece.text.substr(gap.at - start + 1), gap.right, piece.right};
                piece.text.resize(gap.at - start);
                piece.right = gap.left;
                out.pieces.insert(out.pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(after));
                break;
            }
            start = end + 1;
        }
    }
    return out;
}

// A table's columns set close together part their cells by less than a
// column's gap, and a row's cells then read as one piece ("12.7 11.8"
// under "Fri Sat", or the whole row). A narrow gap is a column's where two
// more lines of the same run part at that place too: a column is a column
// across the table's rows. A run of at least three lines one under the
// other, each of pieces or such gaps, is split so only when every one of
// its lines then has as many pieces as the others, three at least: a
// table whose rows part alike. Any other run stays as it was.
void split_at_shared_gaps(std::vector<Line>& lines)
{
    size_t i = 0;
    while (i < lines.size()) {
        if (!may_part(lines[i])) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < lines.size() && may_part(lines[end])) {
            const Line& above = lines[end - 1];
            const Line& below = lines[end];
            const double height = std::max({above.bottom - above.top, below.bottom - below.top, 1.0});
            if (below.top <= above.top || below.top - above.bottom > 2 * height)
                break;
            ++end;
        }
        if (end - i >= 3) {
            const std::span<const Line> run(lines.data() + i, end - i);
            std::vector<Line> split;
            split.reserve(run.size());
            bool changed = false;
            for (const Line& line : run) {
                split.push_back(split_where_shared(line, run));
                changed = changed || split.back().pieces.size() != std::max<size_t>(line.pieces.size(), 1);
            }
            const size_t pieces = split.front().pieces.size();
            if (changed && pieces >= 3 &&
                std::all_of(split.begin(), split.end(), [&](const Line& l) { return l.pieces.size() == pieces; }))
                std::move(split.begin(), split.end(), lines.begin() + static_cast<std::ptrdiff_t>(i));
        }
        i = end;
    }
    for (Line& line : lines)
        if (!line.narrow_gaps.empty())
            std::vector<Line::Gap>().swap(line.narrow_gaps);
}

}  // namespace

namespace {

// A picture set inside a paragraph narrows the paragraph's lines beside
// it: three of them at least end at one edge, well short of the page's
// widest line (or start at one, well right of the page's left edge), and
// the picture's text (its caption, its labels) stands past that edge, a
// little apart, beside them, each of its lines narrower than half of
// theirs, read between them ("... and puts", "Figure 1: The", "the lamp
// ... can find", "pier."). That text goes after the paragraph: after the
// first line below it that ends short of its measure, or at the page's
// end.
void set_aside_picture_text(std::vector<Line>& lines)
{
    if (lines.size() < 4)
        return;
    double measure = std::numeric_limits<double>::lowest();
    double page_left = std::numeric_limits<double>::max();
    for (const Line& l : lines) {
        if (needs_reordering(l.text))
            return;  // lines read right to left are narrowed from their other side
        measure = std::max(measure, l.right);
        page_left = std::min(page_left, l.left);
    }
    auto em_of = [](const Line& l) { return l.size > 0 ? l.size : run_line_height(l); };
    // The edge of a line the picture stands beside: its end, or with the
    // picture at its left, its start.
    auto edge_of = [](const Line& l, bool left) { return left ? l.left : l.right; };
    // How many lines of prose stand at `edge`: the edges of those lines,
    // sorted, are counted around it.
    std::vector<double> prose_edges[2];
    for (const Line& l : lines)
        if (l.right - l.left >= 12 * em_of(l))
            for (const bool left : {false, true})
                prose_edges[left].push_back(edge_of(l, left));
    for (auto& edges : prose_edges)
        std::sort(edges.begin(), edges.end());
    auto narrowed_to = [&](double edge, bool left) {
        const std::vector<double>& edges = prose_edges[left];
        return static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), edge + 1.5) -
                                   std::lower_bound(edges.begin(), edges.end(), edge - 1.5));
    };
    // The narrowed line beside line `k`, read just before or after it, and
    // on which side of it `k` stands.
    auto narrowed_beside = [&](size_t k, bool& left) -> size_t {
        const Line& r = lines[k];
        const double em = em_of(r);
        for (size_t j = k >= 2 ? k - 2 : 0; j < std::min(lines.size(), k + 3); ++j) {
            const Line& b = lines[j];
            if (j == k || std::fabs(b.top - r.top) > 0.6 * run_line_height(b) || b.monospace || r.monospace ||
                2 * (r.right - r.left) >= b.right - b.left || b.right - b.left < 12 * em)
                continue;
            left = r.right < b.left;
            const double gap = left ? b.left - r.right : r.left - b.right;
            const bool narrowed = left ? b.left > page_left + 3 * em : b.right < measure - 3 * em;
            if (gap >= 0.7 * em && gap <= kColumnGap * em && narrowed && narrowed_to(edge_of(b, left), left) >= 3)
                return j;
        }
        return SIZE_MAX;
    };
    std::vector<size_t> partner(lines.size(), SIZE_MAX);
    std::vector<bool> on_left(lines.size(), false);
    bool any = false;
    for (size_t k = 0; k < lines.size(); ++k) {
        bool left = false;
        if ((partner[k] = narrowed_beside(k, left)) != SIZE_MAX) {
            on_left[k] = left;
            any = true;
        }
    }
    if (!any)
        return;
    // A caption's short line, or one below the narrowed lines, goes with
    // its line above, read a line or two before it, where it starts where
    // that one does.
    for (size_t k = 1; k < lines.size(); ++k) {
        if (partner[k] != SIZE_MAX)
            continue;
        for (size_t m = k - 1; m + 3 >= k; --m) {
            if (partner[m] != SIZE_MAX) {
                if (std::fabs(lines[k].left - lines[m].left) <= 1.5 && lines[k].top > lines[m].top &&
                    lines[k].top - lines[m].bottom <= run_line_height(lines[k])) {
                    partner[k] = partner[m];
                    on_left[k] = on_left[m];
                }
                break;
            }
            if (m == 0)
                break;
        }
    }
    std::vector<Line> kept;
    std::vector<Line> held;  // the picture's text, until its paragraph ends
    kept.reserve(lines.size());
    size_t last_partner = 0;
    double edge = 0;
    bool left = false;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (partner[k] != SIZE_MAX) {
            last_partner = std::max(last_partner, partner[k]);
            left = on_left[k];
            edge = lines[partner[k]].right;
            held.push_back(std::move(lines[k]));
            continue;
        }
        kept.push_back(std::move(lines[k]));
        // The paragraph ends short of its measure: the edge beside the
        // picture, the page's below it.
        const Line& l = kept.back();
        const double em = em_of(l);
        const bool ends =
            left || std::fabs(l.right - edge) > 1.5 ? l.right < measure - 3 * em : l.right < edge - 3 * em;
        if (!held.empty() && k > last_partner && ends) {
            for (auto& h : held)
                kept.push_back(std::move(h));
            held.clear();
        }
    }
    for (auto& h : held)
        kept.push_back(std::move(h));
    lines = std::move(kept);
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
            const bool crosses =
                !columns.empty() && columned.over_gutter(right, w.x) && columned.within(w.y, w.y + w.height);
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
    set_aside_picture_text(page.lines);
    split_at_shared_gaps(page.lines);
    put_in_reading_order(page, seen);
    // A line of one piece keeps none: its text and extent are the line's.
    for (auto& line : page.lines)
        if (line.pieces.size() == 1)
            line.pieces.clear();
    return page;
}

}  // namespace pelunox::dedevi::pdf

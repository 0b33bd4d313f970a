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

}  // namespace

namespace {

// The heights of the page's lines that are read across it, merged, in
// order, and looked up by halving.
struct AcrossHeights {
    std::vector<std::pair<double, double>> merged;

    bool reads_across(const Word& w) const
    {
        const double middle = w.y + w.height / 2;
        auto after = std::upper_bound(merged.begin(), merged.end(), middle,
                                      [](double m, const std::pair<double, double>& h) { return m < h.first; });
        return after != merged.begin() && middle <= std::prev(after)->second;
    }
};

// A stretch of the page top to bottom: read across it, or maybe in columns.
struct Stretch {
    bool across = false;
    std::vector<uint32_t> words;
};

// The middle of the gutter looked for over the middle fifth of the text
// (between `from` and `to`), where the fewest words come within `reach`
// of it, and how many do.
std::pair<double, size_t> find_gutter(std::span<const Word> words, const std::vector<uint32_t>& kept, double from,
                                      double to, double reach)
{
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
    return {gutter, fewest};
}

// Stretches top to bottom: a word that spans the gutter (comes within
// `reach` of it) makes its line's height one across the page, and the
// words whose middles lie there are read across it.
AcrossHeights across_heights(std::span<const Word> words, const std::vector<uint32_t>& kept, double gutter,
                             double reach)
{
    auto spans = [&](const Word& w) { return w.x - reach < gutter && gutter < w.x + w.width + reach; };
    std::vector<std::pair<double, double>> heights;
    for (uint32_t i : kept)
        if (spans(words[i]))
            heights.push_back({words[i].y, words[i].y + words[i].height});
    std::sort(heights.begin(), heights.end());
    AcrossHeights across;
    for (const auto& h : heights) {
        if (!across.merged.empty() && h.first <= across.merged.back().second)
            across.merged.back().second = std::max(across.merged.back().second, h.second);
        else
            across.merged.push_back(h);
    }
    return across;
}

// The kept words by the height of their middles (words at the same height
// in the extractor's order), gathered into stretches read across the page
// or not.
std::vector<Stretch> stretches_of(std::span<const Word> words, const std::vector<uint32_t>& kept,
                                  const AcrossHeights& across)
{
    // Each middle worked out once, beside its word.
    std::vector<std::pair<double, uint32_t>> middles;
    middles.reserve(kept.size());
    for (uint32_t i : kept)
        middles.emplace_back(words[i].y + words[i].height / 2, i);
    std::stable_sort(middles.begin(), middles.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> by_height;
    by_height.reserve(kept.size());
    for (const auto& m : middles)
        by_height.push_back(m.second);
    std::vector<Stretch> stretches;
    for (uint32_t i : by_height) {
        const bool reads_across = across.reads_across(words[i]);
        if (stretches.empty() || stretches.back().across != reads_across)
            stretches.push_back({reads_across, {}});
        stretches.back().words.push_back(i);
    }
    return stretches;
}

// How many of the words of `below` (by height) make rows of a table that
// goes on from the stretch across the page above it: each row right under
// the one before, with words on both sides of the gutter and a cell's gap
// among those of a side.
size_t table_rows_below(std::span<const Word> words, const Stretch& above, const Stretch& below, double gutter,
                        double height)
{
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
    return taken;
}

// A table across the page whose lower rows leave the gutter empty goes
// on across it: a row right under the stretch across the page, with
// words on both sides of the gutter and a cell's gap among those of a
// side, is read with the rows above it. Prose has no such gap within
// its column.
void carry_table_rows(std::span<const Word> words, std::vector<Stretch>& stretches, double gutter, double height)
{
    for (size_t k = 1; k < stretches.size(); ++k) {
        Stretch& above = stretches[k - 1];
        Stretch& below = stretches[k];
        if (!above.across || below.across)
            continue;
        const size_t taken = table_rows_below(words, above, below, gutter, height);
        if (taken == 0)
            continue;
        above.words.insert(above.words.end(), below.words.begin(), below.words.begin() + static_cast<ptrdiff_t>(taken));
        below.words.erase(below.words.begin(), below.words.begin() + static_cast<ptrdiff_t>(taken));
    }
    std::erase_if(stretches, [](const Stretch& s) { return s.words.empty(); });
}

// A side of a stretch is a column of prose: lines enough, most of them
// reaching from the side's left edge most of the way to its right.
// `width` is the text's across the page.
bool prose_column(std::span<const Word> words, const std::vector<uint32_t>& side, double height, double width)
{
    constexpr size_t kFewestLines = 2;                                // on each side of the gutter, in one stretch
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
    return lines.size() >= kFewestLines && full * 2 >= lines.size() && r - l >= 0.35 * width &&
           side.size() >= 4 * lines.size();
}

// The words of the stretches in reading order: those of a stretch in two
// columns of prose column by column, the others in the extractor's order;
// empty when no stretch is in columns. Each stretch in columns is added to
// `columned`, when given.
std::vector<uint32_t> read_stretches(std::span<const Word> words, std::vector<Stretch>& stretches, size_t count,
                                     double gutter, double height, double width, ColumnBands* columned)
{
    bool any = false;
    std::vector<uint32_t> order;
    order.reserve(count);
    std::vector<uint32_t> left_side, right_side;
    for (Stretch& stretch : stretches) {
        left_side.clear();
        right_side.clear();
        if (!stretch.across) {
            std::sort(stretch.words.begin(), stretch.words.end());  // the extractor's order within each side
            for (uint32_t i : stretch.words)
                (words[i].x + words[i].width / 2 < gutter ? left_side : right_side).push_back(i);
        }
        if (!stretch.across && prose_column(words, left_side, height, width) &&
            prose_column(words, right_side, height, width)) {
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
            if (stretch.across)  // the others were sorted above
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

// The centers of a side's lines, a line being the words whose middles lie
// within half a word's height of its first one's.
std::vector<double> line_centers(std::span<const Word> words, const std::vector<uint32_t>& side, double height)
{
    std::vector<double> centers;
    for (uint32_t i : side) {
        const double center = words[i].y + words[i].height / 2;
        if (std::none_of(centers.begin(), centers.end(), [&](double c) { return std::fabs(c - center) <= height / 2; }))
            centers.push_back(center);
    }
    std::sort(centers.begin(), centers.end());
    return centers;
}

// Whether most lines of `a` stand at the height of a line of `b`, as the
// cells of a table's rows do across its columns.
bool rows_across(const std::vector<double>& a, const std::vector<double>& b, double height)
{
    size_t level = 0;
    for (double c : a) {
        auto at = std::lower_bound(b.begin(), b.end(), c - 0.15 * height);
        level += at != b.end() && *at <= c + 0.15 * height;
    }
    return level * 10 > a.size() * 7;
}

// A page in three columns, as a reference card is set: a gutter in the
// inner part of each outer third that (almost) no word comes near, lines
// across the page (a title) read across it, and between them stretches
// whose three sides each hold lines enough, standing at heights of their
// own (a heading moves the lines after it off those beside it) and running
// down most of the page, read side by side, each side in the extractor's
// order. A table's columns keep their rows at one height and are read row
// by row; code (most of the page in a fixed-width font) and text written
// right to left are left as they come. Empty when no stretch is in
// columns.
std::vector<uint32_t> three_column_order(std::span<const Word> words, const std::vector<uint32_t>& kept, double left,
                                         double width, double height, ColumnBands* columned)
{
    constexpr size_t kFewestLines = 4;  // on each side
    const double reach = 0.4 * height;
    const auto [first, near_first] = find_gutter(words, kept, left + 0.22 * width, left + 0.42 * width, reach);
    const auto [second, near_second] = find_gutter(words, kept, left + 0.58 * width, left + 0.78 * width, reach);
    if ((near_first + near_second) * 20 > kept.size())
        return {};
    // Columns of right-to-left text are read from the right: left as the
    // extractor reads them.
    if (std::any_of(kept.begin(), kept.end(), [&](uint32_t i) { return needs_reordering(words[i].text); }))
        return {};
    // Code lines up in columns of its own, its numbers beside it.
    if (2 * static_cast<size_t>(
                std::count_if(kept.begin(), kept.end(), [&](uint32_t i) { return words[i].monospace; })) >
        kept.size())
        return {};
    double page_top = std::numeric_limits<double>::max(), page_bottom = std::numeric_limits<double>::lowest();
    for (uint32_t i : kept) {
        page_top = std::min(page_top, words[i].y);
        page_bottom = std::max(page_bottom, words[i].y + words[i].height);
    }
    AcrossHeights across = across_heights(words, kept, first, reach);
    const AcrossHeights across_second = across_heights(words, kept, second, reach);
    across.merged.insert(across.merged.end(), across_second.merged.begin(), across_second.merged.end());
    std::sort(across.merged.begin(), across.merged.end());
    AcrossHeights merged;
    for (const auto& h : across.merged) {
        if (!merged.merged.empty() && h.first <= merged.merged.back().second)
            merged.merged.back().second = std::max(merged.merged.back().second, h.second);
        else
            merged.merged.push_back(h);
    }
    std::vector<Stretch> stretches = stretches_of(words, kept, merged);
    bool any = false;
    std::vector<uint32_t> order;
    order.reserve(kept.size());
    std::array<std::vector<uint32_t>, 3> sides;
    ColumnBands bands;
    for (Stretch& stretch : stretches) {
        std::sort(stretch.words.begin(), stretch.words.end());  // the extractor's order
        double top = std::numeric_limits<double>::max(), bottom = std::numeric_limits<double>::lowest();
        for (uint32_t i : stretch.words) {
            top = std::min(top, words[i].y);
            bottom = std::max(bottom, words[i].y + words[i].height);
        }
        // Columns run down most of the page.
        bool columns = !stretch.across && bottom - top >= 0.5 * (page_bottom - page_top);
        if (columns) {
            for (auto& side : sides)
                side.clear();
            for (uint32_t i : stretch.words) {
                const double middle = words[i].x + words[i].width / 2;
                sides[middle < first ? 0 : middle < second ? 1 : 2].push_back(i);
            }
            std::array<std::vector<double>, 3> centers;
            for (size_t k = 0; k < 3; ++k)
                centers[k] = line_centers(words, sides[k], height);
            columns = std::all_of(centers.begin(), centers.end(),
                                  [](const std::vector<double>& c) { return c.size() >= kFewestLines; }) &&
                      !rows_across(centers[1], centers[0], height) && !rows_across(centers[0], centers[1], height) &&
                      !rows_across(centers[2], centers[1], height) && !rows_across(centers[1], centers[2], height);
        }
        if (!columns) {
            order.insert(order.end(), stretch.words.begin(), stretch.words.end());
            continue;
        }
        any = true;
        bands.bands.push_back({top, bottom});
        for (const auto& side : sides)
            order.insert(order.end(), side.begin(), side.end());
    }
    if (!any)
        return {};
    if (columned) {
        bands.gutter = first;
        bands.second = second;
        *columned = std::move(bands);
    }
    return order;
}

}  // namespace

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
std::vector<uint32_t> column_order(std::span<const Word> words, ColumnBands* columned)
{
    constexpr size_t kFewestWords = 40;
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
    if (auto three = three_column_order(words, kept, left, right - left, height, columned); !three.empty())
        return three;
    const double reach = 0.4 * height;  // half the narrowest gutter looked for
    // Words near each candidate middle, over the middle fifth of the text.
    const double from = left + 0.4 * (right - left), to = left + 0.6 * (right - left);
    const auto [gutter, fewest] = find_gutter(words, kept, from, to, reach);
    if (fewest * 4 > kept.size())
        return {};
    const AcrossHeights across = across_heights(words, kept, gutter, reach);
    // A page whose every word is read across it (prose across the whole
    // page, lines running over the middle) has no stretch in columns.
    if (std::all_of(kept.begin(), kept.end(), [&](uint32_t i) { return across.reads_across(words[i]); }))
        return {};
    std::vector<Stretch> stretches = stretches_of(words, kept, across);
    carry_table_rows(words, stretches, gutter, height);
    return read_stretches(words, stretches, kept.size(), gutter, height, right - left, columned);
}

}  // namespace pelunox::dedevi::pdf

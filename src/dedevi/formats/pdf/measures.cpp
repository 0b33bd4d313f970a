// The extent of the column each line of a page stands in.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "dedevi/formats/pdf/layout_parts.hpp"

namespace pelunox::dedevi::pdf {

namespace {

// How far a line reaches for the lines of its column: three of its ems.
double reach_of(const Line& a) { return 3 * (a.size > 0 ? a.size : std::max(a.bottom - a.top, 1.0)); }

// Fewer lines than this are looked at pair by pair: sorting them would
// take longer than that.
constexpr size_t kSortedFrom = 64;

// The sorted search compares differences of the page's numbers and stops
// a point short of where a line could still count: with numbers up to this
// large (a page is at most 14,400 points across, whatever its user unit)
// their rounding stays far below that point.
constexpr double kLargestNumber = 1e7;

bool searchable(const PageLines& page)
{
    const auto fits = [](double v) { return std::isfinite(v) && std::abs(v) <= kLargestNumber; };
    return std::all_of(page.lines.begin(), page.lines.end(), [&](const Line& l) {
        return fits(l.left) && fits(l.right) && fits(l.top) && fits(l.bottom) && fits(l.size);
    });
}

// The least or greatest of any run of a list that does not change, each
// in two looks: the extreme of each run of a power of two lengths.
template <bool kLeast>
class RunExtremes {
public:
    explicit RunExtremes(std::vector<double> values)
    {
        levels_.push_back(std::move(values));
        for (size_t width = 1; 2 * width <= levels_[0].size(); width *= 2) {
            const std::vector<double>& below = levels_.back();
            std::vector<double> level(below.size() - width);
            for (size_t i = 0; i < level.size(); ++i)
                level[i] = pick(below[i], below[i + width]);
            levels_.push_back(std::move(level));
        }
    }

    // Of [from, to), which holds at least one.
    double of(size_t from, size_t to) const
    {
        const auto level = static_cast<size_t>(std::bit_width(to - from) - 1);
        return pick(levels_[level][from], levels_[level][to - (size_t(1) << level)]);
    }

private:
    static double pick(double a, double b) { return kLeast ? std::min(a, b) : std::max(a, b); }

    std::vector<std::vector<double>> levels_;
};

// The lines that may widen another's measure (one piece each), sorted by
// their size and then by one edge: those of a size whose edge stands near
// a given one are a run of them.
struct EdgeOrder {
    std::vector<uint32_t> lines;
    std::vector<long> halves;  // of each, in this order
    std::vector<double> edges;

    // The run of the lines of `size` whose edge `e` has |e - edge| <= reach,
    // as the pairwise test has it: e - edge is never less for a greater e.
    std::pair<size_t, size_t> near(long size, double edge, double reach) const
    {
        const auto first = std::lower_bound(halves.begin(), halves.end(), size) - halves.begin();
        const auto last = std::upper_bound(halves.begin() + first, halves.end(), size) - halves.begin();
        const auto from = std::partition_point(edges.begin() + first, edges.begin() + last,
                                               [&](double e) { return e - edge < -reach; }) -
                          edges.begin();
        const auto to = std::partition_point(edges.begin() + from, edges.begin() + last,
                                             [&](double e) { return e - edge <= reach; }) -
                        edges.begin();
        return {static_cast<size_t>(from), static_cast<size_t>(to)};
    }
};

EdgeOrder edge_order(const PageLines& page, std::span<const long> halves, double Line::*edge)
{
    EdgeOrder order;
    for (size_t j = 0; j < page.lines.size(); ++j)
        if (page.lines[j].pieces.empty())
            order.lines.push_back(static_cast<uint32_t>(j));
    std::sort(order.lines.begin(), order.lines.end(), [&](uint32_t x, uint32_t y) {
        if (halves[x] != halves[y])
            return halves[x] < halves[y];
        return page.lines[x].*edge < page.lines[y].*edge;
    });
    for (const uint32_t j : order.lines) {
        order.halves.push_back(halves[j]);
        order.edges.push_back(page.lines[j].*edge);
    }
    return order;
}

std::vector<double> sides_of(const PageLines& page, const EdgeOrder& order, double Line::*side)
{
    std::vector<double> out;
    out.reserve(order.lines.size());
    for (const uint32_t j : order.lines)
        out.push_back(page.lines[j].*side);
    return out;
}

// The nearest lines beside a line, to its left and to its right, wide
// enough to be another column's: its measure does not reach past them.
class ColumnBounds {
public:
    // `b`, standing within two of `a`'s heights above or below it.
    void meet(const Line& a, const Line& b, double em)
    {
        if (b.right - b.left < 8 * em)
            return;
        if (b.left >= a.right)
            right_ = std::min(right_, b.left);
        else if (b.right <= a.left)
            left_ = std::max(left_, b.right);
    }

    // `m`, the reach of the lines that share `a`'s start, kept between the
    // bounds met, never narrower than `a` itself.
    Measure held(const Line& a, Measure m) const
    {
        m.in_columns = right_ < std::numeric_limits<double>::max() || left_ > std::numeric_limits<double>::lowest();
        m.right = std::max(a.right, std::min(m.right, right_));
        m.left = std::min(a.left, std::max(m.left, left_));
        return m;
    }

private:
    double left_ = std::numeric_limits<double>::lowest(), right_ = std::numeric_limits<double>::max();
};

}  // namespace

std::vector<Measure> measures_pair_by_pair(const PageLines& page)
{
    std::vector<Measure> out(page.lines.size());
    // Each line's size in half points, rounded once, not for every pair.
    std::vector<long> halves(page.lines.size());
    for (size_t i = 0; i < page.lines.size(); ++i)
        halves[i] = half_points(page.lines[i].size);
    for (size_t i = 0; i < page.lines.size(); ++i) {
        const Line& a = page.lines[i];
        const double reach = reach_of(a);
        Measure m{a.left, a.right};
        ColumnBounds bounds;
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
            if (b.top < a.bottom + 2 * height && a.top - 2 * height < b.bottom)
                bounds.meet(a, b, em);
        }
        out[i] = bounds.held(a, m);
    }
    return out;
}

// The lines each line is measured by are those the pairwise look finds,
// and the least and greatest of the same numbers are the same whatever
// order they are met in:
// - the lines of its size near its start (its end, right to left) are a
//   run of those sorted by size and start (end); the run's least start is
//   its first and its greatest end is looked up (and the other way round
//   by ends);
// - the lines that may bound it stand within two of its heights above or
//   below it: of the lines sorted by their tops, those above its bottom's
//   reach, looked at upwards until their tops lie further above its top's
//   reach than the tallest line is tall, and a point more.
std::vector<Measure> measures_of(const PageLines& page)
{
    const size_t n = page.lines.size();
    if (n < kSortedFrom || n > std::numeric_limits<uint32_t>::max() || !searchable(page))
        return measures_pair_by_pair(page);
    std::vector<long> halves(n);
    for (size_t i = 0; i < n; ++i)
        halves[i] = half_points(page.lines[i].size);

    const EdgeOrder by_left = edge_order(page, halves, &Line::left);
    const RunExtremes<false> rights_by_left(sides_of(page, by_left, &Line::right));
    // Right-to-left lines are measured by the ends of the lines.
    const bool any_right_to_left =
        std::any_of(page.lines.begin(), page.lines.end(), [](const Line& l) { return l.right_to_left; });
    EdgeOrder by_right;
    std::optional<RunExtremes<true>> lefts_by_right;
    if (any_right_to_left) {
        by_right = edge_order(page, halves, &Line::right);
        lefts_by_right.emplace(sides_of(page, by_right, &Line::left));
    }

    std::vector<uint32_t> by_top(n);
    std::iota(by_top.begin(), by_top.end(), 0u);
    std::sort(by_top.begin(), by_top.end(),
              [&](uint32_t x, uint32_t y) { return page.lines[x].top < page.lines[y].top; });
    std::vector<double> tops(n);
    double tallest = 0;
    for (size_t k = 0; k < n; ++k) {
        const Line& l = page.lines[by_top[k]];
        tops[k] = l.top;
        tallest = std::max(tallest, l.bottom - l.top);
    }

    std::vector<Measure> out(n);
    for (size_t i = 0; i < n; ++i) {
        const Line& a = page.lines[i];
        const double reach = reach_of(a);
        const double em = reach / 3;
        Measure m{a.left, a.right};
        if (!a.right_to_left) {
            const auto [from, to] = by_left.near(halves[i], a.left, reach);
            if (from < to) {
                m.left = std::min(m.left, by_left.edges[from]);
                m.right = std::max(m.right, rights_by_left.of(from, to));
            }
        } else {
            const auto [from, to] = by_right.near(halves[i], a.right, reach);
            if (from < to) {
                m.left = std::min(m.left, lefts_by_right->of(from, to));
                m.right = std::max(m.right, by_right.edges[to - 1]);
            }
        }
        ColumnBounds bounds;
        const double height = a.bottom - a.top;
        const double below = a.bottom + 2 * height, above = a.top - 2 * height;
        const double last_top = above - tallest - 1;
        size_t k = static_cast<size_t>(
            std::partition_point(tops.begin(), tops.end(), [&](double top) { return top < below; }) - tops.begin());
        while (k > 0 && tops[k - 1] >= last_top) {
            const Line& b = page.lines[by_top[--k]];
            if (above < b.bottom)
                bounds.meet(a, b, em);
        }
        out[i] = bounds.held(a, m);
    }
    return out;
}

}  // namespace pelunox::dedevi::pdf

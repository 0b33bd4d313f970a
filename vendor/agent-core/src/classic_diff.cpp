/*
 * Marks the lines that differ between two ranges, comparing numeric line ids instead of text.
 * classic_diff copies both ranges, skips their common ends and has keep_lines settle lines without
 * partner, so that the search runs on shorter lists. Myers then cuts the problem in two, again and
 * again, until one side of a piece is used up and what remains of the other is changed. Results
 * collect in the changed flags of the two Lines and are copied back last. Past a cost limit the
 * search settles for a good path, so the diff need not be the shortest.
 */
#include "agent-core/src/classic_diff.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace pelunox::agent_core::line_diff {
namespace {

// A line occurring this often on the other side may be set aside.
constexpr long max_equal_limit = 1024;
// How far around a frequent line the search for lines without partner looks.
constexpr long similar_scan_window = 100;
// A frequent line is set aside when its neighbourhood holds more than this
// many times as many lines without partner as frequent ones.
constexpr long keep_run_ratio = 4;
// Cost limits of the search: below them the answer is minimal.
constexpr long max_cost_min = 256;
constexpr long snake_count = 20;
// As this equals max_cost_min, the snake shortcut acts only where max_cost_ is above 256, which
// takes at least 65536 diagonals.
constexpr long heuristic_min_cost = 256;
constexpr long heuristic_factor = 4;
// Stands for "not reached" in the backward search, where the smaller line wins; half the range
// leaves room for sums.
constexpr long line_max = std::numeric_limits<long>::max() / 2;

// A power of two above the square root, doubled once for each base-4 digit of n: 100 goes to 25,
// 6, 1, 0 in four steps and gives 16. Zero gives 1.
long rough_sqrt(long n)
{
    long i = 1;
    for (; n > 0; n >>= 2)
        i <<= 1;
    return i;
}

// One side of the sub-diff: the lines that take part in the search.
struct Lines {
    std::vector<uint32_t> ids;     // all lines of the range
    std::vector<char> changed;     // per line of the range
    std::vector<uint32_t> kept;    // classes of the lines kept for the search
    // Grows in step with kept, and is the way back from a search position to the changed flags.
    std::vector<long> index;       // range line of each kept line
};

// A frequent line surrounded mostly by lines without partner is set aside.
bool discard_frequent(const std::vector<char>& dis, long i, long s, long e)
{
    if (i - s > similar_scan_window)
        s = i - similar_scan_window;
    if (e - i > similar_scan_window)
        e = i + similar_scan_window;
    // In dis, 0 means no partner, 2 frequent, and 1 a line that is kept, which ends the run. Both
    // frequent counters start at 1, so the line itself counts twice.
    long r, none_before = 0, freq_before = 1;
    for (r = 1; i - r >= s; ++r) {
        if (!dis[static_cast<size_t>(i - r)])
            ++none_before;
        else if (dis[static_cast<size_t>(i - r)] == 2)
            ++freq_before;
        else
            break;
    }
    if (none_before == 0)
        return false;
    long none_after = 0, freq_after = 1;
    for (r = 1; i + r <= e; ++r) {
        if (!dis[static_cast<size_t>(i + r)])
            ++none_after;
        else if (dis[static_cast<size_t>(i + r)] == 2)
            ++freq_after;
        else
            break;
    }
    if (none_after == 0)
        return false;
    long none = none_after + none_before;
    long freq = freq_after + freq_before;
    // With no other frequent line in the run, freq is 2: seven lines without partner set the line
    // aside (8 < 9), six do not (8 < 8).
    return freq * keep_run_ratio < freq + none;
}

// Lines with no partner on the other side are changed outright; lines with
// very many partners are set aside when they sit among such lines.
void keep_lines(Lines& side, long start, long end, const std::unordered_map<uint32_t, long>& other_counts,
                long count)
{
    // For 100 lines the limit is 16 partners. It is at least 2 for a side that has lines, so a
    // line with a single partner is kept.
    long limit = std::min(rough_sqrt(count), max_equal_limit);
    std::vector<char> dis(side.ids.size() + 1, 0);
    for (long i = start; i <= end; ++i) {
        auto it = other_counts.find(side.ids[static_cast<size_t>(i)]);
        long partners = it == other_counts.end() ? 0 : it->second;
        dis[static_cast<size_t>(i)] = partners == 0 ? 0 : partners >= limit ? 2 : 1;
    }
    // This needs a second pass, since discard_frequent also looks at the classes of later lines.
    for (long i = start; i <= end; ++i) {
        char d = dis[static_cast<size_t>(i)];
        if (d == 1 || (d == 2 && !discard_frequent(dis, i, start, end))) {
            side.index.push_back(i);
            side.kept.push_back(side.ids[static_cast<size_t>(i)]);
        } else {
            side.changed[static_cast<size_t>(i)] = 1;
        }
    }
}

// A cut at positions i1 and i2 of the kept lists; the min flags tell whether the lower and upper
// parts must be searched without shortcuts.
struct Split {
    long i1 = 0, i2 = 0;
    bool min_lo = false, min_hi = false;
};

class Myers {
public:
    Myers(Lines& a, Lines& b) : a_(a), b_(b)
    {
        long n1 = static_cast<long>(a.kept.size());
        long n2 = static_cast<long>(b.kept.size());
        // Diagonals d = i1 - i2 run from -n2 to n1, with one more slot at either end for a
        // sentinel: for n2 = 3, d = -4 lands at index 0.
        long diagonals = n1 + n2 + 3;
        forward_.assign(static_cast<size_t>(diagonals), 0);
        backward_.assign(static_cast<size_t>(diagonals), 0);
        shift_ = n2 + 1;
        max_cost_ = std::max(rough_sqrt(diagonals), max_cost_min);
    }

    void compare(long off1, long lim1, long off2, long lim2, bool need_min);

private:
    long& fwd(long d) { return forward_[static_cast<size_t>(d + shift_)]; }
    long& bwd(long d) { return backward_[static_cast<size_t>(d + shift_)]; }
    uint32_t h1(long i) const { return a_.kept[static_cast<size_t>(i)]; }
    uint32_t h2(long i) const { return b_.kept[static_cast<size_t>(i)]; }
    Split split(long off1, long lim1, long off2, long lim2, bool need_min);

    Lines& a_;
    Lines& b_;
    // One pair of arrays serves the whole recursion, because split is done with them before
    // compare descends.
    std::vector<long> forward_, backward_;
    long shift_ = 0;
    long max_cost_ = 0;
};

// Searches from both corners at once, allowing one more edit per front each round. fwd(d) is the
// furthest i1 reached on diagonal d from the start, bwd(d) the lowest reached from the end; where
// the two meet, the box is cut. compare calls this only with both ranges non-empty.
Split Myers::split(long off1, long lim1, long off2, long lim2, bool need_min)
{
    long dmin = off1 - lim2, dmax = lim1 - off2;
    long fmid = off1 - off2, bmid = lim1 - lim2;
    // If the two lengths differ by an odd number, the fronts can only meet in the forward step,
    // otherwise only in the backward one.
    bool odd = ((fmid - bmid) & 1) != 0;
    long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    Split spl;
    fwd(fmid) = off1;
    bwd(bmid) = lim1;

    for (long ec = 1;; ++ec) {
        bool got_snake = false;
        // The band widens by one diagonal, and the sentinel beside it cannot win the choice below.
        // At the edge of the box it narrows instead, so the parity of d still alternates between
        // rounds.
        if (fmin > dmin)
            fwd(--fmin - 1) = -1;
        else
            ++fmin;
        if (fmax < dmax)
            fwd(++fmax + 1) = -1;
        else
            --fmax;
        for (long d = fmax; d >= fmin; d -= 2) {
            // Coming from d - 1 passes a line of the first side, coming from d + 1 one of the
            // second; a tie goes to the first.
            long i1 = fwd(d - 1) >= fwd(d + 1) ? fwd(d - 1) + 1 : fwd(d + 1);
            long prev1 = i1;
            long i2 = i1 - d;
            for (; i1 < lim1 && i2 < lim2 && h1(i1) == h2(i2); ++i1, ++i2) {
            }
            if (i1 - prev1 > snake_count)
                got_snake = true;
            fwd(d) = i1;
            if (odd && bmin <= d && d <= bmax && bwd(d) <= i1)
                return {i1, i2, true, true};
        }

        if (bmin > dmin)
            bwd(--bmin - 1) = line_max;
        else
            ++bmin;
        if (bmax < dmax)
            bwd(++bmax + 1) = line_max;
        else
            --bmax;
        for (long d = bmax; d >= bmin; d -= 2) {
            // Mirrors the forward step: the lower i1 is further along, and a tie goes to diagonal
            // d + 1.
            long i1 = bwd(d - 1) < bwd(d + 1) ? bwd(d - 1) : bwd(d + 1) - 1;
            long prev1 = i1;
            long i2 = i1 - d;
            for (; i1 > off1 && i2 > off2 && h1(i1 - 1) == h2(i2 - 1); --i1, --i2) {
            }
            if (prev1 - i1 > snake_count)
                got_snake = true;
            bwd(d) = i1;
            if (!odd && fmin <= d && d <= fmax && i1 <= fwd(d))
                return {i1, i2, true, true};
        }

        if (need_min)
            continue;

        // Past a moderate cost, a long enough snake far along the search is
        // taken as the split without finishing the search.
        if (got_snake && ec > heuristic_min_cost) {
            long best = 0;
            for (long d = fmax; d >= fmin; d -= 2) {
                long dd = d > fmid ? d - fmid : fmid - d;
                long i1 = fwd(d);
                long i2 = i1 - d;
                // Lines passed on both sides, less the drift from the starting diagonal. At ec =
                // 257 this must exceed 1028.
                long v = (i1 - off1) + (i2 - off2) - dd;
                if (v > heuristic_factor * ec && v > best && off1 + snake_count <= i1 && i1 < lim1 &&
                    off2 + snake_count <= i2 && i2 < lim2) {
                    // The 20 pairs before the point must match; the bounds tested above keep this
                    // look back inside the box.
                    for (long k = 1; h1(i1 - k) == h2(i2 - k); ++k) {
                        if (k == snake_count) {
                            best = v;
                            spl.i1 = i1;
                            spl.i2 = i2;
                            break;
                        }
                    }
                }
            }
            if (best > 0) {
                spl.min_lo = true;
                spl.min_hi = false;
                return spl;
            }
            for (long d = bmax; d >= bmin; d -= 2) {
                long dd = d > bmid ? d - bmid : bmid - d;
                long i1 = bwd(d);
                long i2 = i1 - d;
                long v = (lim1 - i1) + (lim2 - i2) - dd;
                if (v > heuristic_factor * ec && v > best && off1 < i1 && i1 <= lim1 - snake_count && off2 < i2 &&
                    i2 <= lim2 - snake_count) {
                    // Here the 20 pairs begin at the point itself, since the backward front has
                    // just come down through them.
                    for (long k = 0; h1(i1 + k) == h2(i2 + k); ++k) {
                        if (k == snake_count - 1) {
                            best = v;
                            spl.i1 = i1;
                            spl.i2 = i2;
                            break;
                        }
                    }
                }
            }
            if (best > 0) {
                spl.min_lo = false;
                spl.min_hi = true;
                return spl;
            }
        }

        // Enough: take the furthest-reaching path found so far.
        if (ec >= max_cost_) {
            long fbest = -1, fbest1 = -1;
            for (long d = fmax; d >= fmin; d -= 2) {
                // A step can leave the box, so the point is pulled back along its diagonal before
                // i1 + i2 rates it.
                long i1 = std::min(fwd(d), lim1);
                long i2 = i1 - d;
                if (lim2 < i2) {
                    i1 = lim2 + d;
                    i2 = lim2;
                }
                if (fbest < i1 + i2) {
                    fbest = i1 + i2;
                    fbest1 = i1;
                }
            }
            long bbest = line_max, bbest1 = line_max;
            for (long d = bmax; d >= bmin; d -= 2) {
                long i1 = std::max(off1, bwd(d));
                long i2 = i1 - d;
                if (i2 < off2) {
                    i1 = off2 + d;
                    i2 = off2;
                }
                if (i1 + i2 < bbest) {
                    bbest = i1 + i2;
                    bbest1 = i1;
                }
            }
            // The front further from its own corner supplies the cut, a tie going to the backward
            // one. Only the part that front has covered is then searched without shortcuts.
            if ((lim1 + lim2) - bbest < fbest - (off1 + off2))
                return {fbest1, fbest - fbest1, true, false};
            return {bbest1, bbest - bbest1, false, true};
        }
    }
}

// Positions count kept lines, and the limits are exclusive. Equal lines at both ends are matched
// first, so split sees only boxes whose first and last pairs differ.
void Myers::compare(long off1, long lim1, long off2, long lim2, bool need_min)
{
    for (; off1 < lim1 && off2 < lim2 && h1(off1) == h2(off2); ++off1, ++off2) {
    }
    for (; off1 < lim1 && off2 < lim2 && h1(lim1 - 1) == h2(lim2 - 1); --lim1, --lim2) {
    }
    if (off1 == lim1) {
        for (; off2 < lim2; ++off2)
            b_.changed[static_cast<size_t>(b_.index[static_cast<size_t>(off2)])] = 1;
    } else if (off2 == lim2) {
        for (; off1 < lim1; ++off1)
            a_.changed[static_cast<size_t>(a_.index[static_cast<size_t>(off1)])] = 1;
    } else {
        Split spl = split(off1, lim1, off2, lim2, need_min);
        compare(off1, spl.i1, off2, spl.i2, spl.min_lo);
        compare(spl.i1, lim1, spl.i2, lim2, spl.min_hi);
    }
}

}  // namespace

// Both ranges must lie within ids. If one is empty, no line of the other has a partner and all of
// it is marked changed.
void classic_diff(DiffSide& a, long begin1, long count1, DiffSide& b, long begin2, long count2)
{
    Lines la, lb;
    la.ids.assign(a.ids.begin() + begin1, a.ids.begin() + begin1 + count1);
    lb.ids.assign(b.ids.begin() + begin2, b.ids.begin() + begin2 + count2);
    la.changed.assign(static_cast<size_t>(count1), 0);
    lb.changed.assign(static_cast<size_t>(count2), 0);

    // Common lines at both ends stay out of the search.
    long start = 0;
    long limit = std::min(count1, count2);
    while (start < limit && la.ids[static_cast<size_t>(start)] == lb.ids[static_cast<size_t>(start)])
        ++start;
    long tail = 0;
    // The bound keeps a line from being matched twice: "x x" against "x" has one common line at
    // the start and none at the end.
    while (tail < limit - start &&
           la.ids[static_cast<size_t>(count1 - 1 - tail)] == lb.ids[static_cast<size_t>(count2 - 1 - tail)])
        ++tail;

    // The counts include the common ends, so a line whose only partner lies there still takes part
    // in the search.
    std::unordered_map<uint32_t, long> counts_a, counts_b;
    for (uint32_t id : la.ids)
        ++counts_a[id];
    for (uint32_t id : lb.ids)
        ++counts_b[id];
    keep_lines(la, start, count1 - tail - 1, counts_b, count1);
    keep_lines(lb, start, count2 - tail - 1, counts_a, count2);

    Myers myers(la, lb);
    myers.compare(0, static_cast<long>(la.kept.size()), 0, static_cast<long>(lb.kept.size()), false);

    // Zeros are copied too, which replaces earlier marks within the range and leaves those outside
    // it alone.
    for (long i = 0; i < count1; ++i)
        a.changed(begin1 + i) = la.changed[static_cast<size_t>(i)];
    for (long i = 0; i < count2; ++i)
        b.changed(begin2 + i) = lb.changed[static_cast<size_t>(i)];
}

}  // namespace pelunox::agent_core::line_diff

/*
 * Marks the changed lines of two sides by anchoring on runs of common lines that are rare in the
 * old side. Histogram::run takes a region, has find_lcs choose the best run, and splits the region
 * around it until nothing common is left. find_lcs indexes the old lines and lets try_lcs extend
 * each candidate from the new side. A region whose common lines are all too frequent goes to
 * classic_diff.
 */
#include "agent-core/src/histogram_diff.hpp"

#include <algorithm>
#include <limits>

#include "agent-core/src/classic_diff.hpp"

namespace pelunox::agent_core::line_diff {
namespace {

// A common line is only a useful anchor while it occurs at most this often
// in the old region; beyond it the region goes to the classic diff.
constexpr uint32_t max_chain_length = 64;

// Lines are numbered from 1 here; 0 means "none".
struct Region {
    // Both ends are inclusive. All zeros means that no run was found, which is unambiguous because
    // no line has number 0.
    uint32_t begin1 = 0, end1 = 0, begin2 = 0, end2 = 0;
};

// Occurrences of one class in the old region: its first line and how many.
// Lines [line1, line1 + count1) of the old side against lines
// [line2, line2 + count2) of the new side.
struct Span {
    uint32_t line1 = 0, count1 = 0, line2 = 0, count2 = 0;
};

// The head of a class's chain: its first line in the old region and how often it occurs there.
// Later occurrences follow through next_line_.
struct Record {
    uint32_t first = 0;
    uint32_t count = 0;
};

class Histogram {
public:
    // Line tables get one slot more than there are lines because numbering starts at 1. Class ids
    // index record_of_class_ directly, so each must be below class_count.
    Histogram(DiffSide& a, DiffSide& b, uint32_t class_count)
        : a_(a), b_(b), record_of_class_(class_count, -1),
          record_of_line_(static_cast<size_t>(a.size()) + 1, 0),
          next_line_(static_cast<size_t>(a.size()) + 1, 0)
    {
    }

    void run(uint32_t line1, uint32_t count1, uint32_t line2, uint32_t count2);

private:
    uint32_t id_a(uint32_t line) const { return a_.ids[line - 1]; }
    uint32_t id_b(uint32_t line) const { return b_.ids[line - 1]; }
    uint32_t count_at(uint32_t line) const { return records_[record_of_line_[line]].count; }

    enum class Found { Lcs, Fallback };
    Found find_lcs(Region& lcs, uint32_t line1, uint32_t count1, uint32_t line2, uint32_t count2);
    void index_old(uint32_t line1, uint32_t count1);
    uint32_t try_lcs(Region& lcs, uint32_t b_ptr, uint32_t line1, uint32_t end1, uint32_t line2, uint32_t end2);

    DiffSide& a_;
    DiffSide& b_;
    std::vector<int32_t> record_of_class_;   // -1: class absent from the old region
    std::vector<uint32_t> record_of_line_;   // old line -> its record
    std::vector<uint32_t> next_line_;        // old line -> next line of its class
    std::vector<Record> records_;
    uint32_t lowest_count_ = 0;              // count of the best run's rarest line
    bool has_common_ = false;
};

void Histogram::index_old(uint32_t line1, uint32_t count1)
{
    records_.clear();
    uint32_t last = line1 + count1 - 1;
    for (uint32_t ptr = last; ptr >= line1; --ptr) {
        next_line_[ptr] = 0;
        int32_t& rec = record_of_class_[id_a(ptr)];
        if (rec >= 0) {
            Record& r = records_[static_cast<size_t>(rec)];
            next_line_[ptr] = r.first;
            r.first = ptr;
            if (r.count < std::numeric_limits<uint32_t>::max())
                ++r.count;
        } else {
            rec = static_cast<int32_t>(records_.size());
            records_.push_back({ptr, 1});
        }
        record_of_line_[ptr] = static_cast<uint32_t>(rec);
    }
}

// Tries the new line b_ptr against each old line of its class, widens every match both ways, and
// returns the next new line worth trying.
uint32_t Histogram::try_lcs(Region& lcs, uint32_t b_ptr, uint32_t line1, uint32_t end1, uint32_t line2,
                            uint32_t end2)
{
    uint32_t b_next = b_ptr + 1;
    int32_t rec_index = record_of_class_[id_b(b_ptr)];
    if (rec_index < 0)
        return b_next;
    const Record& rec = records_[static_cast<size_t>(rec_index)];
    // Set before the frequency test, so find_lcs can tell "nothing in common" from "common, but
    // too frequent".
    has_common_ = true;
    if (rec.count > lowest_count_)
        return b_next;

    uint32_t as = rec.first;
    for (;;) {
        uint32_t np = next_line_[as];
        uint32_t bs = b_ptr;
        uint32_t ae = as;
        uint32_t be = bs;
        // The run is rated by its rarest line. Once that is 1 it cannot fall further, so the
        // lookups stop.
        uint32_t rc = rec.count;

        while (line1 < as && line2 < bs && id_a(as - 1) == id_b(bs - 1)) {
            --as;
            --bs;
            if (1 < rc)
                rc = std::min(rc, count_at(as));
        }
        while (ae < end1 && be < end2 && id_a(ae + 1) == id_b(be + 1)) {
            ++ae;
            ++be;
            if (1 < rc)
                rc = std::min(rc, count_at(ae));
        }

        // New lines inside a matched run are not tried as starting points again.
        if (b_next <= be)
            b_next = be + 1;
        if (lcs.end1 - lcs.begin1 < ae - as || rc < lowest_count_) {
            lcs = {as, ae, bs, be};
            lowest_count_ = rc;
        }

        if (np == 0)
            break;
        while (np <= ae) {
            np = next_line_[np];
            if (np == 0)
                return b_next;
        }
        as = np;
    }
    return b_next;
}

Histogram::Found Histogram::find_lcs(Region& lcs, uint32_t line1, uint32_t count1, uint32_t line2,
                                     uint32_t count2)
{
    index_old(line1, count1);
    // One above the limit, so a single line occurring 64 times can still be taken, and an
    // unchanged value shows that nothing was.
    lowest_count_ = max_chain_length + 1;
    has_common_ = false;
    uint32_t end1 = line1 + count1 - 1;
    uint32_t end2 = line2 + count2 - 1;
    for (uint32_t b_ptr = line2; b_ptr <= end2;)
        b_ptr = try_lcs(lcs, b_ptr, line1, end1, line2, end2);
    // Only the classes of this region are reset, which costs its length rather than the whole
    // class count. The next index_old relies on finding -1 everywhere.
    for (uint32_t ptr = line1; ptr <= end1; ++ptr)
        record_of_class_[id_a(ptr)] = -1;
    return has_common_ && max_chain_length < lowest_count_ ? Found::Fallback : Found::Lcs;
}

void Histogram::run(uint32_t line1, uint32_t count1, uint32_t line2, uint32_t count2)
{
    // Regions left of an anchor wait on a stack; the right one is taken at
    // once. Regions never overlap, so their order does not matter.
    std::vector<Span> pending;
    pending.push_back({line1, count1, line2, count2});
    while (!pending.empty()) {
        Span r = pending.back();
        pending.pop_back();
        line1 = r.line1;
        count1 = r.count1;
        line2 = r.line2;
        count2 = r.count2;
        for (;;) {
            if (count1 == 0 && count2 == 0)
                break;
            if (count1 == 0 || count2 == 0) {
                for (uint32_t i = 0; i < count1; ++i)
                    a_.changed(line1 - 1 + i) = 1;
                for (uint32_t i = 0; i < count2; ++i)
                    b_.changed(line2 - 1 + i) = 1;
                break;
            }
            Region lcs;
            if (find_lcs(lcs, line1, count1, line2, count2) == Found::Fallback) {
                // classic_diff is given positions counted from 0, hence the subtraction.
                classic_diff(a_, line1 - 1, count1, b_, line2 - 1, count2);
                break;
            }
            if (lcs.begin1 == 0 && lcs.begin2 == 0) {
                for (uint32_t i = 0; i < count1; ++i)
                    a_.changed(line1 - 1 + i) = 1;
                for (uint32_t i = 0; i < count2; ++i)
                    b_.changed(line2 - 1 + i) = 1;
                break;
            }
            // The anchor's own lines stay unmarked and only the parts around it go on. With old 1
            // to 10, new 1 to 8 and an anchor at old 4 to 5, new 3 to 4, the left part has 3 and 2
            // lines, and the right starts at 6 and 5 with 5 and 4 lines.
            pending.push_back({line1, lcs.begin1 - line1, line2, lcs.begin2 - line2});
            uint32_t end1 = line1 + count1 - 1;
            uint32_t end2 = line2 + count2 - 1;
            count1 = end1 - lcs.end1;
            line1 = lcs.end1 + 1;
            count2 = end2 - lcs.end2;
            line2 = lcs.end2 + 1;
        }
    }
}

}  // namespace

void histogram_diff(DiffSide& a, DiffSide& b, uint32_t class_count)
{
    Histogram h(a, b, class_count);
    h.run(1, static_cast<uint32_t>(a.size()), 1, static_cast<uint32_t>(b.size()));
}

}  // namespace pelunox::agent_core::line_diff

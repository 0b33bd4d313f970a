#include "agent-core/src/slide_groups.hpp"

#include <cassert>

namespace pelunox::agent_core::line_diff {
namespace {

// Indentation past this counts as this much.
constexpr int max_indent = 200;
// Blank lines past this many in a row count as this many.
constexpr int max_blanks = 20;
// How far a group is slid at most by the indent heuristic.
constexpr long max_sliding = 100;

// Weights of a split's badness (larger: a worse place for a split).
constexpr int start_of_file_penalty = 1;
constexpr int end_of_file_penalty = 21;
constexpr int total_blank_weight = -30;
constexpr int post_blank_weight = 6;
constexpr int relative_indent_penalty = -4;
constexpr int relative_indent_with_blank_penalty = 10;
constexpr int relative_outdent_penalty = 24;
constexpr int relative_outdent_with_blank_penalty = 17;
constexpr int relative_dedent_penalty = 23;
constexpr int relative_dedent_with_blank_penalty = 17;
constexpr int indent_weight = 60;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Columns of leading white space (a tab moves to the next multiple of 8);
// -1 for a line of white space only.
int indent_of(std::string_view line)
{
    int ret = 0;
    for (char c : line) {
        if (!is_space(c))
            return ret;
        if (c == ' ')
            ret += 1;
        else if (c == '\t')
            ret += 8 - ret % 8;
        if (ret >= max_indent)
            return max_indent;
    }
    return -1;
}

// What is seen around a split placed just above line `split`.
struct Measure {
    bool end_of_file = false;
    int indent = -1;       // of the line below the split, -1 when blank
    int pre_blank = 0;     // blank lines just above
    int pre_indent = -1;   // nearest non-blank line above, -1 when none
    int post_blank = 0;    // blank lines after the line below
    int post_indent = -1;  // nearest non-blank line after that, -1 when none
};

Measure measure_split(const DiffSide& side, long split)
{
    Measure m;
    long n = side.size();
    if (split >= n) {
        m.end_of_file = true;
    } else {
        m.indent = indent_of(side.lines[static_cast<size_t>(split)]);
    }
    for (long i = split - 1; i >= 0; --i) {
        m.pre_indent = indent_of(side.lines[static_cast<size_t>(i)]);
        if (m.pre_indent != -1)
            break;
        if (++m.pre_blank == max_blanks) {
            m.pre_indent = 0;
            break;
        }
    }
    for (long i = split + 1; i < n; ++i) {
        m.post_indent = indent_of(side.lines[static_cast<size_t>(i)]);
        if (m.post_indent != -1)
            break;
        if (++m.post_blank == max_blanks) {
            m.post_indent = 0;
            break;
        }
    }
    return m;
}

struct Score {
    int effective_indent = 0;
    int penalty = 0;
};

void add_split(const Measure& m, Score& s)
{
    if (m.pre_indent == -1 && m.pre_blank == 0)
        s.penalty += start_of_file_penalty;
    if (m.end_of_file)
        s.penalty += end_of_file_penalty;

    int post_blank = m.indent == -1 ? 1 + m.post_blank : 0;
    int total_blank = m.pre_blank + post_blank;
    s.penalty += total_blank_weight * total_blank;
    s.penalty += post_blank_weight * post_blank;

    int indent = m.indent != -1 ? m.indent : m.post_indent;
    bool any_blanks = total_blank != 0;
    s.effective_indent += indent;

    if (indent == -1 || m.pre_indent == -1) {
        // nothing to compare with
    } else if (indent > m.pre_indent) {
        s.penalty += any_blanks ? relative_indent_with_blank_penalty : relative_indent_penalty;
    } else if (indent == m.pre_indent) {
        // same level as the line above
    } else if (m.post_indent != -1 && m.post_indent > indent) {
        // less than above, more after: likely the start of a block
        s.penalty += any_blanks ? relative_outdent_with_blank_penalty : relative_outdent_penalty;
    } else {
        // likely the end of a block
        s.penalty += any_blanks ? relative_dedent_with_blank_penalty : relative_dedent_penalty;
    }
}

int compare_scores(const Score& a, const Score& b)
{
    int cmp_indents = (a.effective_indent > b.effective_indent) - (a.effective_indent < b.effective_indent);
    return indent_weight * cmp_indents + (a.penalty - b.penalty);
}

// A run of changed lines [start, end); an empty group sits just above the
// unchanged line `start`. There is one before the first line, one after the
// last and one between any two unchanged lines.
struct Group {
    long start = 0;
    long end = 0;
};

Group first_group(const DiffSide& side)
{
    Group g;
    while (side.changed(g.end))
        ++g.end;
    return g;
}

bool next_group(const DiffSide& side, Group& g)
{
    if (g.end == side.size())
        return false;
    g.start = g.end + 1;
    for (g.end = g.start; side.changed(g.end); ++g.end) {
    }
    return true;
}

bool previous_group(const DiffSide& side, Group& g)
{
    if (g.start == 0)
        return false;
    g.end = g.start - 1;
    for (g.start = g.end; side.changed(g.start - 1); --g.start) {
    }
    return true;
}

bool slide_down(DiffSide& side, Group& g)
{
    if (g.end < side.size() && side.ids[static_cast<size_t>(g.start)] == side.ids[static_cast<size_t>(g.end)]) {
        side.changed(g.start++) = 0;
        side.changed(g.end++) = 1;
        while (side.changed(g.end))
            ++g.end;
        return true;
    }
    return false;
}

bool slide_up(DiffSide& side, Group& g)
{
    if (g.start > 0 && side.ids[static_cast<size_t>(g.start - 1)] == side.ids[static_cast<size_t>(g.end - 1)]) {
        side.changed(--g.start) = 1;
        side.changed(--g.end) = 0;
        while (side.changed(g.start - 1))
            --g.start;
        return true;
    }
    return false;
}

// The steps below move both sides' groups in step; the other side's group
// always exists where one side's does.
void step(bool moved)
{
    assert(moved);
    (void)moved;
}

}  // namespace

void slide_groups(DiffSide& side, DiffSide& other)
{
    Group g = first_group(side);
    Group go = first_group(other);
    for (;;) {
        if (g.end != g.start) {
            long group_size = 0;
            long earliest_end = 0;
            long end_matching_other = -1;
            // Slide up and then down as far as possible, merging groups met
            // on the way, until the size stops changing.
            do {
                group_size = g.end - g.start;
                end_matching_other = -1;
                while (slide_up(side, g))
                    step(previous_group(other, go));
                earliest_end = g.end;
                if (go.end > go.start)
                    end_matching_other = g.end;
                while (slide_down(side, g)) {
                    step(next_group(other, go));
                    if (go.end > go.start)
                        end_matching_other = g.end;
                }
            } while (group_size != g.end - g.start);

            if (g.end == earliest_end) {
                // it cannot move
            } else if (end_matching_other != -1) {
                // Line it up with the last change on the other side it can meet.
                while (go.end == go.start) {
                    step(slide_up(side, g));
                    step(previous_group(other, go));
                }
            } else {
                // The indent heuristic: score the split above and below the
                // group at each place and keep the best, the lowest one on ties.
                long shift = earliest_end;
                if (g.end - group_size - 1 > shift)
                    shift = g.end - group_size - 1;
                if (g.end - max_sliding > shift)
                    shift = g.end - max_sliding;
                long best_shift = -1;
                Score best;
                for (; shift <= g.end; ++shift) {
                    Score score;
                    add_split(measure_split(side, shift), score);
                    add_split(measure_split(side, shift - group_size), score);
                    if (best_shift == -1 || compare_scores(score, best) <= 0) {
                        best = score;
                        best_shift = shift;
                    }
                }
                while (g.end > best_shift) {
                    step(slide_up(side, g));
                    step(previous_group(other, go));
                }
            }
        }
        if (!next_group(side, g))
            break;
        step(next_group(other, go));
    }
}

}  // namespace pelunox::agent_core::line_diff

/*
 * Compares two texts line by line and reports the differences as changes, hunk ranges or unified
 * diff text. Lines are views into the caller's texts, which must outlive them. diff_lines gives
 * equal lines equal ids, lets the histogram diff and the sliding step work on the two DiffSide
 * objects, and then reads the changed marks back as Change records. group_hunks joins nearby
 * changes, and the two text-level functions at the end run the whole chain.
 */
#include "agent-core/src/line_diff.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "agent-core/src/diff_side.hpp"
#include "agent-core/src/histogram_diff.hpp"
#include "agent-core/src/slide_groups.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::agent_core::line_diff {

// The "\n" stays part of each view, so a last line "b" and a line "b\n" count as different. "a\nb"
// gives "a\n" and "b", "a\n" gives one line, and an empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Numbers the distinct lines of both sides from 0 in order of first appearance, so later steps
// compare integers instead of text. Old lines x, y, x and new lines y, z get the ids 0, 1, 0 and
// 1, 2, and the answer is 3.
uint32_t classify(DiffSide& a, DiffSide& b)
{
    std::unordered_map<std::string_view, uint32_t> classes;
    classes.reserve(a.lines.size() + b.lines.size());
    for (DiffSide* side : {&a, &b}) {
        side->ids.resize(side->lines.size());
        // The map's size before the insertion is the next free id; a line seen before keeps the id
        // it has.
        for (size_t i = 0; i < side->lines.size(); ++i)
            side->ids[i] = classes.try_emplace(side->lines[i], static_cast<uint32_t>(classes.size())).first->second;
        // Two more marks than lines, all cleared. collect_changes asks about the position just
        // past the last line, and its inner loops stop only if that reads as unchanged.
        side->marks.assign(side->lines.size() + 2, 0);
    }
    return static_cast<uint32_t>(classes.size());
}

namespace {

// Pairs up the changed runs of both sides: unchanged lines match one to one
// in order, so the changes lie between them.
std::vector<Change> collect_changes(const DiffSide& a, const DiffSide& b)
{
    std::vector<Change> changes;
    long i1 = 0, i2 = 0;
    long n1 = a.size(), n2 = b.size();
    while (i1 < n1 || i2 < n2) {
        if (a.changed(i1) || b.changed(i2)) {
            // Holds the begins first; the counts follow once both runs have been walked. A pure
            // insertion leaves i1 where it was, so old_count becomes 0.
            Change c{static_cast<uint32_t>(i1), 0, static_cast<uint32_t>(i2), 0};
            while (a.changed(i1))
                ++i1;
            while (b.changed(i2))
                ++i2;
            c.old_count = static_cast<uint32_t>(i1 - c.old_begin);
            c.new_count = static_cast<uint32_t>(i2 - c.new_begin);
            changes.push_back(c);
        } else {
            ++i1;
            ++i2;
        }
    }
    return changes;
}

bool strictly_utf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        Utf8Char c = utf8_decode(text, at);
        if (!c.valid)
            return false;
        at += c.size;
    }
    return true;
}

}  // namespace

std::vector<Change> diff_lines(const std::vector<std::string_view>& old_lines,
                               const std::vector<std::string_view>& new_lines)
{
    DiffSide a, b;
    a.lines = old_lines;
    b.lines = new_lines;
    uint32_t class_count = classify(a, b);
    histogram_diff(a, b, class_count);
    // Each side is slid against the other, after the histogram diff and before the marks are
    // collected.
    slide_groups(a, b);
    slide_groups(b, a);
    return collect_changes(a, b);
}

std::vector<Hunk> group_hunks(const std::vector<Change>& changes, uint32_t context, uint32_t old_size,
                              uint32_t new_size)
{
    std::vector<Hunk> hunks;
    // Widened to 64 bits so that doubling a large context cannot wrap. With context 3, changes up
    // to 6 unchanged lines apart share a hunk; with 0, an unchanged line is enough to part them.
    uint64_t max_gap = 2 * static_cast<uint64_t>(context);
    for (size_t first = 0; first < changes.size();) {
        size_t last = first;
        // Measuring the gap on the old side is enough, because the same unchanged lines lie
        // between the changes on the new side.
        while (last + 1 < changes.size() &&
               changes[last + 1].old_begin - (changes[last].old_begin + changes[last].old_count) <= max_gap)
            ++last;
        const Change& f = changes[first];
        const Change& l = changes[last];
        uint32_t s1 = f.old_begin - std::min(f.old_begin, context);
        uint32_t s2 = f.new_begin - std::min(f.new_begin, context);
        uint32_t old_end = l.old_begin + l.old_count;
        uint32_t new_end = l.new_begin + l.new_count;
        uint32_t after = std::min({context, old_size - old_end, new_size - new_end});
        Hunk h;
        // Turns 0-based positions into 1-based starts. Change {5, 1, 5, 2} with context 3 in texts
        // of 10 and 11 lines has s1 = s2 = 2, ends 6 and 7, and after = 3, which gives {3, 7, 3,
        // 8}.
        h.range = {s1 + 1, old_end + after - s1, s2 + 1, new_end + after - s2};
        h.first_change = first;
        h.end_change = last + 1;
        hunks.push_back(h);
        first = last + 1;
    }
    return hunks;
}

std::vector<HunkRange> hunk_ranges(std::string_view old_text, std::string_view new_text)
{
    auto old_lines = split_lines(old_text);
    auto new_lines = split_lines(new_text);
    std::vector<HunkRange> ranges;
    for (const Hunk& h : group_hunks(diff_lines(old_lines, new_lines), 0, static_cast<uint32_t>(old_lines.size()),
                                     static_cast<uint32_t>(new_lines.size())))
        ranges.push_back(h.range);
    return ranges;
}

std::string unified_hunks(std::string_view old_text, std::string_view new_text, uint32_t context)
{
    auto old_lines = split_lines(old_text);
    auto new_lines = split_lines(new_text);
    auto changes = diff_lines(old_lines, new_lines);
    auto hunks = group_hunks(changes, context, static_cast<uint32_t>(old_lines.size()),
                             static_cast<uint32_t>(new_lines.size()));
    std::string out;
    std::string body;
    for (const Hunk& h : hunks) {
        fmt::format_to(std::back_inserter(out), "@@ -{},{} +{},{} @@\n", h.range.old_start, h.range.old_lines,
                       h.range.new_start, h.range.new_lines);
        body.clear();
        bool valid = true;
        auto add = [&](char prefix, std::string_view line) {
            // Once false, it stays false for the hunk, whose body is then dropped below while its
            // header remains.
            valid = valid && strictly_utf8(line);
            body += prefix;
            body += line;
            if (line.empty() || line.back() != '\n')
                body += '\n';
        };
        // The next old line not yet written, counted from 0. Context is read from the old side
        // alone, since unchanged lines are equal on both.
        uint32_t i1 = h.range.old_start - 1;
        for (size_t k = h.first_change; k < h.end_change; ++k) {
            const Change& c = changes[k];
            for (; i1 < c.old_begin; ++i1)
                add(' ', old_lines[i1]);
            for (uint32_t i = 0; i < c.old_count; ++i)
                add('-', old_lines[c.old_begin + i]);
            for (uint32_t i = 0; i < c.new_count; ++i)
                add('+', new_lines[c.new_begin + i]);
            i1 = c.old_begin + c.old_count;
        }
        // Writes the context after the last change, up to the end of the hunk's old range.
        for (uint32_t end = h.range.old_start - 1 + h.range.old_lines; i1 < end; ++i1)
            add(' ', old_lines[i1]);
        if (valid)
            out += body;
    }
    return out;
}

}  // namespace pelunox::agent_core::line_diff

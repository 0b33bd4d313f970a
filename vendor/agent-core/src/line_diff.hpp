#pragma once
// The engine's one line diff: two texts split into lines, diffed with the
// histogram algorithm and tidied by the indent heuristic, then grouped into
// hunks. The unified diff text and the hunk headers that select changes
// both come from here, so every caller sees the same hunks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::agent_core::line_diff {

// The lines of a text, each ending after its "\n"; a last line without one
// counts as a line. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// One change: old lines [old_begin, old_begin + old_count) became new lines
// [new_begin, new_begin + new_count), counted from 0. An empty side's begin
// is the number of lines before the change on that side.
struct Change {
    uint32_t old_begin = 0;
    uint32_t old_count = 0;
    uint32_t new_begin = 0;
    uint32_t new_count = 0;

    friend bool operator==(const Change&, const Change&) = default;
};

// The changes that turn `old_lines` into `new_lines`, in order.
std::vector<Change> diff_lines(const std::vector<std::string_view>& old_lines,
                               const std::vector<std::string_view>& new_lines);

// A hunk's place on both sides, lines counted from 1. A side that spans no
// lines starts at the number of lines before the hunk on that side plus one.
struct HunkRange {
    uint32_t old_start = 0;
    uint32_t old_lines = 0;
    uint32_t new_start = 0;
    uint32_t new_lines = 0;

    friend bool operator==(const HunkRange&, const HunkRange&) = default;
};

// A hunk: its range and the changes it holds (indices into the change list).
struct Hunk {
    HunkRange range;
    size_t first_change = 0;
    size_t end_change = 0;
};

// Groups changes into hunks with `context` unchanged lines around each
// change; changes whose context ranges touch or overlap share a hunk.
std::vector<Hunk> group_hunks(const std::vector<Change>& changes, uint32_t context, uint32_t old_size,
                              uint32_t new_size);

// The hunks of two texts without context: every run of changed lines is one
// hunk, and runs separated by an unchanged line are separate hunks.
std::vector<HunkRange> hunk_ranges(std::string_view old_text, std::string_view new_text);

// The unified hunks of two texts: per hunk "@@ -start,count +start,count @@"
// and its lines prefixed with " ", "-" or "+", each ending with "\n" (a last
// line without one gets it, with no marker line). A hunk with a line that is
// not valid UTF-8 is rendered as its header alone. Empty when nothing
// changed.
std::string unified_hunks(std::string_view old_text, std::string_view new_text, uint32_t context);

}  // namespace pelunox::agent_core::line_diff

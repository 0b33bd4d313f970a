#pragma once
// One side of a line diff as the diff algorithms see it: every line reduced
// to the number of its equivalence class (equal lines, equal numbers) and a
// changed mark per line, with an unchanged sentinel before the first line
// and after the last.

#include <cstdint>
#include <string_view>
#include <vector>

namespace pelunox::agent_core::line_diff {

struct DiffSide {
    std::vector<std::string_view> lines;  // each with its "\n", if it has one
    std::vector<uint32_t> ids;            // class of each line
    std::vector<char> marks;              // lines + 2: marks[i + 1] is line i

    long size() const { return static_cast<long>(ids.size()); }
    // Line i (0-based) is changed; i may be -1 or size(), the sentinels.
    char& changed(long i) { return marks[static_cast<size_t>(i + 1)]; }
    char changed(long i) const { return marks[static_cast<size_t>(i + 1)]; }
};

// Gives both sides their classes (shared numbering) and clears the marks.
// Returns the number of classes.
uint32_t classify(DiffSide& a, DiffSide& b);

}  // namespace pelunox::agent_core::line_diff

#pragma once
// The histogram line diff: the longest run of common lines whose rarest line
// is least frequent splits the files, and both halves are diffed the same
// way; a region whose common lines are all too frequent is handed to the
// classic diff.

#include <cstdint>

#include "agent-core/src/diff_side.hpp"

namespace pelunox::agent_core::line_diff {

// Marks the changed lines of both sides (classified, marks cleared).
void histogram_diff(DiffSide& a, DiffSide& b, uint32_t class_count);

}  // namespace pelunox::agent_core::line_diff

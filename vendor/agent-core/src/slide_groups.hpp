#pragma once
// After the diff: groups of changed lines that could sit at several places
// are slid to one, merging groups that meet, lining them up with changes on
// the other side, and otherwise choosing the place by the indentation of the
// lines around it (the indent heuristic).

#include "agent-core/src/diff_side.hpp"

namespace pelunox::agent_core::line_diff {

// Slides the groups of `side`, keeping `other` in step.
void slide_groups(DiffSide& side, DiffSide& other);

}  // namespace pelunox::agent_core::line_diff

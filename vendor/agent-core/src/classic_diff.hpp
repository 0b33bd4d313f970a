#pragma once
// The classic line diff (Myers' O(ND) search with its middle snake), with
// the usual discarding of lines that have no partner and the cost limits
// that keep large inputs fast. The histogram diff falls back to it.

#include "agent-core/src/diff_side.hpp"

namespace pelunox::agent_core::line_diff {

// Marks the changed lines among lines [begin1, begin1 + count1) of `a` and
// [begin2, begin2 + count2) of `b` (0-based, both counts at least 1).
void classic_diff(DiffSide& a, long begin1, long count1, DiffSide& b, long begin2, long count2);

}  // namespace pelunox::agent_core::line_diff

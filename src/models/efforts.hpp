#pragma once
// Reasoning-effort names, as model records list them, and the operations on
// them. The names, ranked: "low" (0), "medium" (1), "high" (2), "xhigh" (3),
// compared byte-wise and case-sensitively; every other text has no rank.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::models {

// The rank of an effort name, or nothing for any other text.
std::optional<int> effort_rank(std::string_view name);

// Stable sort by rank, lowest first; names without a rank go after "xhigh"
// and keep their relative order (as do duplicates).
void sort_efforts(std::vector<std::string>& names);

// The effort to send for `requested` given the efforts a model supports:
// the requested name when listed; else the ranked entry nearest in rank (ties
// go to the higher rank, then to the earlier entry); when no entry has a rank,
// the first entry. Nothing when `requested` is not an effort name or the list
// is empty.
std::optional<std::string> map_reasoning_effort(std::string_view requested,
                                                const std::vector<std::string>& supported);

}  // namespace pelunox::models

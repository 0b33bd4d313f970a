#pragma once
// Line diffs of file changes, as unified diff text with three lines of
// context.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace pelunox::tools::files {

// "--- a/{label}\n+++ b/{label}\n" and one "@@ -s,n +s,n @@" hunk per group
// of changes. A side with no lines is written "s,0" with s the line before
// the place where the lines would stand, as `patch` expects.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label);

// (additions, deletions) of a unified diff; the "---"/"+++" file header
// lines are not counted, changed lines are whatever they begin with.
std::pair<uint64_t, uint64_t> diff_stats(std::string_view patch);

}  // namespace pelunox::tools::files

#pragma once
// Condensed git output: a compacted diff (file names, hunk headers, changed
// lines with a little context, per-file counts) and the one-line log form.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelunox::condense::git_cmd {

// The hint that ends a compacted diff from which something was left out; it
// names the plain command that shows the whole diff (a git command with a
// global option before "diff" is never compacted).
inline constexpr std::string_view kFullDiffHint = "[full diff: git --no-pager diff with the same arguments]";

std::string compact_diff(std::string_view diff, size_t max_lines);

// The first `limit` lines, each cut to `width` characters, then
// "… +{rest} more commits" when lines were left out.
std::string filter_log_output(std::string_view log, size_t limit, size_t width);

// The line when it has at most `width` characters; else its first width - 3
// characters and "...".
std::string truncate_line(std::string_view line, size_t width);

}  // namespace pelunox::condense::git_cmd

#pragma once
// Applying selected hunks: a file's old bytes with the changes of some hunks
// of its line diff taken from its new bytes, the rest left as they were.

#include <span>
#include <string>
#include <string_view>

#include "agent-core/src/line_diff.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core::hunks {

// One hunk of a 0-context line diff, lines counted from 1 (see HunkRange).
// A header whose old side is 0,0 selects only added lines, one whose new
// side is 0,0 only removed lines.
using HunkHeader = line_diff::HunkRange;

// `HunkHeader("-<old_start>,<old_lines>", "+<new_start>,<new_lines>")`.
std::string header_text(const HunkHeader& header);

// The old bytes with each header's old lines replaced by its new lines.
// Headers must come in order on both sides; lines end after each "\n"
// and are copied as bytes.
Result<std::string> apply_hunks(std::string_view old_bytes, std::string_view new_bytes,
                                std::span<const HunkHeader> headers);

}  // namespace pelunox::agent_core::hunks

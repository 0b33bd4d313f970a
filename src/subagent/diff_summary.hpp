#pragma once
// The change summary of a subagent's work: one line per file its branch's
// commit changes against that commit's first parent ("A", "D", "M" or "R",
// two spaces, the path), or "(no file changes)".

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace pelunox::subagent {

// Worked out in the git tool's helper command (see repository_work). Fails
// with the engine's text, "no subagent branch" or "no parent".
Result<std::string> diff_summary(const std::filesystem::path& data_dir, const std::string& session,
                                 const std::string& working_dir, const std::filesystem::path& worktree_path,
                                 const std::string& worktree_id, const std::string& branch);

}  // namespace pelunox::subagent

/*
 * Asks the git helper, through repository_work, for the summary of one worktree's branch; the
 * worktree path makes the helper work in that folder.
 */
#include "subagent/diff_summary.hpp"

#include "subagent/repo.hpp"

namespace pelunox::subagent {

Result<std::string> diff_summary(const std::filesystem::path& data_dir, const std::string& session,
                                 const std::string& working_dir, const std::filesystem::path& worktree_path,
                                 const std::string& worktree_id, const std::string& branch)
{
    const Json summary =
        TRY(repository_work(data_dir, session, working_dir,
                            {{"op", "subagent-summary"}, {"id", worktree_id}, {"branch", branch}}, worktree_path));
    // An answer without a "summary" gives empty text, not a failure.
    return summary.value("summary", std::string());
}

}  // namespace pelunox::subagent

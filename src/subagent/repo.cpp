#include "subagent/repo.hpp"

#include "agent-core/src/commit.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/types.hpp"
#include "agent-core/src/worktree.hpp"
#include "core/log.hpp"
#include "stores/settings_store.hpp"

namespace pelunox::subagent {

namespace ac = agent_core;

bool parallel_enabled(const SubagentHandle& app)
{
    return app.settings().lock()->development_settings().mode == "parallel";
}

Result<ac::AgentRepo> open_repo(const std::string& dir)
{
    auto repo = ac::AgentRepo::discover(dir);
    if (!repo)
        return fail("parallel subagents need a git repository at '" + dir + "': no repository found at " + dir);
    return std::move(*repo);
}

void discard_worktree(const std::string& working_dir, const std::string& worktree_id, const std::string& branch)
{
    auto repo = open_repo(working_dir);
    if (!repo)
        return;
    auto lock = ac::RepositoryLock::acquire(*repo);
    if (!lock) {
        log::linef("subagent", "could not lock the repository of {}: {}", working_dir, lock.error().to_string());
        return;
    }
    if (auto removed = ac::worktree::remove_worktree(*repo, worktree_id); !removed)
        log::linef("subagent", "could not remove worktree {}: {}", worktree_id, removed.error().to_string());
    const std::string ref = ac::types::worktree_branch_ref(worktree_id, branch);
    if (auto deleted = ac::commit::delete_reference(*repo, ref); !deleted)
        log::linef("subagent", "could not delete {}: {}", ref, deleted.error().to_string());
}

}  // namespace pelunox::subagent

#include "subagent/decide.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/workspace.hpp"
#include "agent-core/src/worktree.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "services/turn_services.hpp"
#include "stores/subagent_registry.hpp"
#include "subagent/repo.hpp"
#include "subagent/run.hpp"

namespace pelunox::subagent {

namespace ac = agent_core;
using models::SubagentProposal;

namespace {

struct Merged {
    std::string commit;
    // Why the working folder was not brought up to date; none when it was.
    std::optional<std::string> checkout_refused;
};

// Merge, workspace advance and checkout, worktree removal: one hold of the
// repository's lock.
Result<Merged> merge_proposal(const SubagentProposal& p)
{
    auto repo = TRY(open_repo(p.working_dir));
    auto lock = ac::GitWriteLock::acquire(repo);
    if (!lock)
        return fail("merge refused: " + lock.error().to_string());
    // Onto what is checked out in that folder (its branch's agent tip, the
    // branch, or a detached HEAD), where the agent's own commits go.
    const ac::workspace::CommitTarget target = ac::workspace::commit_target(repo);
    auto merged = ac::worktree::merge_worktree_branch(repo, p.worktree_id, p.branch, target,
                                                      "merge subagent " + p.id + " (" + p.task + ")");
    if (!merged)
        return fail("merge failed: " + merged.error().to_string());

    Merged out;
    out.commit = *merged;
    auto head = ac::ObjectId::parse(*merged);
    auto advanced = head ? ac::workspace::advance_workspace(repo, *head)
                         : Result<void>(fail("the merge's id '" + *merged + "' does not parse"));
    if (!advanced)
        log::linef("subagent", "could not advance the workspace after merging {}: {}", p.id,
                   advanced.error().to_string());
    else if (auto checkout = ac::workspace::checkout_workspace(repo); !checkout) {
        out.checkout_refused = "merged, but the working folder was not updated: " + checkout.error().to_string();
        log::linef("subagent", "proposal {}: {}", p.id, *out.checkout_refused);
    }
    if (auto removed = ac::worktree::remove_worktree(repo, p.worktree_id); !removed)
        log::linef("subagent", "could not remove worktree {}: {}", p.worktree_id, removed.error().to_string());
    return out;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> accept_proposal(chat::ChatRuntime state, std::string id)
{
    auto& registry = *state.services->subagent_proposals;
    Result<SubagentProposal> claimed = registry.claim(id);
    if (!claimed)
        co_return fail(claimed.error().message());
    std::function<Result<Merged>()> merge = [p = *claimed] { return merge_proposal(p); };
    Result<Merged> merged = co_await on_blocking<Merged>("subagent accept", std::move(merge));
    if (!merged) {
        registry.release(id);
        co_return fail(merged.error().message());
    }
    registry.update(id, [&](SubagentProposal& p) {
        stores::accept_proposal(p);
        if (merged->checkout_refused)
            p.error = merged->checkout_refused;
    });
    registry.release(id);
    co_return merged->commit;
}

boost::asio::awaitable<Result<SubagentProposal>> reject_proposal(chat::ChatRuntime state, std::string id,
                                                                std::string feedback)
{
    auto& registry = *state.services->subagent_proposals;
    Result<SubagentProposal> claimed = registry.claim(id);
    if (!claimed)
        co_return fail(claimed.error().message());
    const SubagentProposal old = *claimed;
    std::function<Result<bool>()> discard = [old]() -> Result<bool> {
        TRY(open_repo(old.working_dir));
        discard_worktree(old.working_dir, old.worktree_id, old.branch);
        return true;
    };
    Result<bool> discarded = co_await on_blocking<bool>("subagent reject", std::move(discard));
    if (!discarded) {
        registry.release(id);
        co_return fail(discarded.error().message());
    }
    const std::string trimmed(unicode_trim(feedback));
    registry.update(id, [&](SubagentProposal& p) { stores::reject_proposal(p, trimmed); });
    registry.release(id);

    std::string task = old.task;
    if (!trimmed.empty())
        task += kFeedbackIntro + trimmed;
    std::optional<std::string> retry_of = old.id;
    Result<SubagentProposal> retry = co_await spawn_subagent_retry(state, old.parent_session, old.working_dir,
                                                                   std::move(task), old.agent, std::move(retry_of));
    co_return retry;
}

}  // namespace pelunox::subagent

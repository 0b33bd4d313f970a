/*
 * Carries out the decision on a finished subagent proposal, either merging its branch or
 * discarding it and starting a new attempt. Both coroutines take the same path: claim the proposal
 * in the registry, do the git work on the blocking pool, write the new status, release the claim.
 * The update must come before the release, or a second decision could claim a proposal that still
 * reads as ready. When the git step fails, the claim is released with no update.
 */
#include "subagent/decide.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "services/turn_services.hpp"
#include "stores/subagent_registry.hpp"
#include "subagent/repo.hpp"
#include "subagent/run.hpp"

namespace pelunox::subagent {

using models::SubagentProposal;

namespace {

struct Merged {
    std::string commit;
    // Why the working folder was not brought up to date; none when it was.
    std::optional<std::string> checkout_refused;
};

// Merge, workspace advance and checkout, worktree removal: one hold of the
// repository's lock, in the git tool's helper command.
Result<Merged> merge_proposal(const std::filesystem::path& data_dir, const SubagentProposal& p)
{
    // For proposal 42 with the task "fix the parser" the message reads "merge subagent 42 (fix the
    // parser)".
    const Json merged = TRY(repository_work(data_dir, p.parent_session, p.working_dir,
                                            {{"op", "subagent-merge"},
                                             {"id", p.worktree_id},
                                             {"branch", p.branch},
                                             {"message", "merge subagent " + p.id + " (" + p.task + ")"}}));
    Merged out;
    out.commit = merged.value("commit", std::string());
    // A refused checkout still counts as success: the merge commit exists by then, so the reason
    // travels beside its id and not as a failure.
    if (auto refused = merged.find("checkout_refused"); refused != merged.end() && refused->is_string()) {
        out.checkout_refused = refused->get<std::string>();
        log::linef("subagent", "proposal {}: {}", p.id, *out.checkout_refused);
    }
    return out;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> accept_proposal(chat::ChatRuntime state, std::string id)
{
    auto& registry = *state.services->subagent_proposals;
    Result<SubagentProposal> claimed = registry.claim(id);
    if (!claimed)
        co_return fail(claimed.error().message());
    // The job holds copies, so the pool's thread reads neither the registry nor this coroutine's
    // frame.
    std::function<Result<Merged>()> merge = [data_dir = state.services->data_dir, p = *claimed] {
        return merge_proposal(data_dir, p);
    };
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
    std::function<Result<bool>()> discard = [data_dir = state.services->data_dir, old]() -> Result<bool> {
        TRY(repository_work(data_dir, old.parent_session, old.working_dir,
                            {{"op", "subagent-discard"}, {"id", old.worktree_id}, {"branch", old.branch}}));
        return true;
    };
    Result<bool> discarded = co_await on_blocking<bool>("subagent reject", std::move(discard));
    if (!discarded) {
        registry.release(id);
        co_return fail(discarded.error().message());
    }
    const std::string trimmed(unicode_trim(feedback));
    registry.update(id, [&](SubagentProposal& p) { stores::reject_proposal(p, trimmed); });
    // Released before the retry starts: the retry is a proposal of its own, and its failure does
    // not undo the rejection.
    registry.release(id);

    // A retry's stored task already holds the feedback it was started with, so a second rejection
    // sends both remarks. Feedback of blanks only trims to nothing and repeats the task unchanged.
    std::string task = old.task;
    if (!trimmed.empty())
        task += kFeedbackIntro + trimmed;
    std::optional<std::string> retry_of = old.id;
    Result<SubagentProposal> retry = co_await spawn_subagent_retry(state, old.parent_session, old.working_dir,
                                                                   std::move(task), old.agent, std::move(retry_of));
    co_return retry;
}

}  // namespace pelunox::subagent

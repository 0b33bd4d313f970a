/*
 * Starts a subagent on a task in a git worktree of its own and records what came of it in the
 * proposal registry. spawn_subagent_retry makes the worktree, inserts a running proposal and posts
 * run_in_background, then answers without waiting for the run. The background coroutine awaits
 * run_subagent, which opens a session, runs the turn, commits and summarises, and then stores the
 * result or the error. The registry is shared with cancellation, so the run reads the status there
 * before the turn and again after it.
 */
#include "subagent/run.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "chat/model_probes.hpp"
#include "chat/turn_runner.hpp"
#include "core/log.hpp"
#include "guard/guard.hpp"
#include "services/turn_services.hpp"
#include "stores/files.hpp"
#include "stores/ids.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "stores/subagent_registry.hpp"
#include "subagent/diff_summary.hpp"
#include "subagent/repo.hpp"

namespace pelunox::subagent {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using models::ProposalStatus;
using models::SubagentProposal;

namespace {

// Asks the registry, since the run's own copy of the proposal keeps the status it was spawned
// with. A proposal the registry does not find counts as stopped.
bool still_running(const SubagentHandle& app, const std::string& id)
{
    auto p = app.subagent_proposals->get(id);
    return p && p->status == ProposalStatus::Running;
}

// Makes the worktree folder at the base commit (HEAD, else the default
// branch's head); answers its path as text.
Result<std::string> create_subagent_worktree(const fs::path& data_dir, const std::string& session,
                                             const std::string& working_dir, const std::string& worktree_id,
                                             const fs::path& folder)
{
    (void)stores::create_private_dir(folder.parent_path());
    // The parent folder has to exist by now: repository_work makes the worktree's folder with
    // create_directory, which makes no missing parents.
    const Json made =
        TRY(repository_work(data_dir, session, working_dir,
                            {{"op", "subagent-create"}, {"id", worktree_id}, {"worktree", folder.string()}}));
    return made.value("path", folder.string());
}

// Commits the worktree on its branch; the commit's id.
Result<std::string> commit_subagent_work(const fs::path& data_dir, const SubagentProposal& p)
{
    // Given the worktree's path, repository_work checks that it lies directly in the subagents'
    // folder and makes it the request's "folder" in place of the working directory.
    auto committed = repository_work(
        data_dir, p.parent_session, p.working_dir,
        {{"op", "subagent-commit"}, {"id", p.worktree_id}, {"branch", p.branch}, {"message", "subagent: " + p.task}},
        fs::path(p.worktree_path));
    // The prefix appears once: "disk full" becomes "failed to commit subagent work: disk full",
    // while a text that already starts so is passed on as it is.
    if (!committed) {
        const std::string why = committed.error().message();
        return fail(why.starts_with("failed to commit subagent work: ") ? why
                                                                        : "failed to commit subagent work: " + why);
    }
    return committed->value("commit", std::string());
}

struct SubagentTurn {
    std::string session_id;
    std::string message_id;
};

// The subagent's session (bound to its routing key), the task as the user's
// message and the empty assistant message the turn fills.
Result<SubagentTurn> open_subagent_session(const SubagentHandle& app, const SubagentProposal& p)
{
    // One hold of the store's lock covers the session, both messages and the patch, so a caller
    // must not hold it already. A parent session that is not found leaves the workspace id empty.
    auto store = app.sessions().lock();
    std::string workspace_id;
    if (auto parent = store->get_session(p.parent_session))
        workspace_id = parent->workspace_id;
    auto session = TRY(store->get_or_create_session(p.subagent_session, workspace_id, p.worktree_path));
    SubagentTurn turn;
    // This id, not the routing key in p.subagent_session, is what the turn, the cancel flags and
    // the registry's turn_session work with.
    turn.session_id = session.session.id;
    TRY(store->add_message(turn.session_id, "user", p.task, {}));
    turn.message_id = TRY(store->add_message(turn.session_id, "assistant", "", {})).id;
    const stores::SessionPatch patch = {{"mode", "build"}, {"agent", p.agent}};
    TRY(store->update_message(turn.session_id, turn.message_id, patch));
    return turn;
}

// The turn's arguments: the default provider and model, the worktree as
// working folder, the shared guard limited to the worktree.
chat::TurnArgs subagent_turn_args(const chat::ChatRuntime& state, const SubagentProposal& p,
                                  const SubagentTurn& turn)
{
    const SubagentHandle app(*state.services);
    chat::TurnArgs args;
    args.session_id = turn.session_id;
    args.message_id = turn.message_id;
    args.goal = p.task;
    args.workspace_dir = p.worktree_path;
    args.mode = "build";
    args.guard_policy = "confirm";
    args.agent = p.agent;
    // Without a default model the provider, model and key fields keep their initial values and the
    // run goes on; an empty key or base URL is likewise not copied.
    if (auto chosen = app.providers().lock()->default_model()) {
        const auto& [provider, model] = *chosen;
        args.provider = provider.name;
        args.provider_id = provider.id;
        args.model = model.id;
        if (!provider.api_key.empty())
            args.api_key = provider.api_key;
        if (!provider.base_url.empty())
            args.api_base = provider.base_url;
    }
    const fs::path folder = p.worktree_path;
    args.guard_override = std::make_shared<const guard::Guard>(
        state.guard->scoped(std::vector<fs::path>{folder}).with_cwd(folder));
    // The test for an empty model comes first, so the image probe is not asked about a model that
    // was not chosen.
    args.image_input = !args.model.empty() && chat::model_supports_image(*state.app, args.provider_id, args.model);
    return args;
}

// Both arguments are taken by value because the coroutine is detached and runs on after the
// spawn's frame has gone.
asio::awaitable<void> run_in_background(chat::ChatRuntime state, SubagentProposal p)
{
    const SubagentHandle app(*state.services);
    auto& registry = *app.subagent_proposals;
    Result<RunResult> outcome = fail("the subagent's run ended abnormally");
    try {
        outcome = co_await run_subagent(state, p);
    } catch (const std::exception& e) {
        // An exception that left this coroutine would skip the update below and leave the proposal
        // running, so it becomes a failed outcome.
        outcome = fail(std::string("internal error: ") + e.what());
    }

    // Set inside the update, where complete_proposal tells whether the proposal took the result.
    // It stays false when a cancel came first, even if the run itself succeeded, and that alone
    // leads to the worktree's removal here.
    bool applied = false;
    if (outcome) {
        registry.update(p.id, [&](SubagentProposal& q) {
            applied = stores::complete_proposal(q, outcome->commit, outcome->answer, outcome->diff_summary,
                                                std::nullopt);
        });
    } else {
        registry.update(p.id, [&](SubagentProposal& q) {
            applied = stores::complete_proposal(q, std::nullopt, std::nullopt, std::nullopt,
                                                outcome.error().to_string());
        });
    }
    if (!applied) {
        // Cancelled: the turn has ended, so nothing writes into the worktree
        // any more.
        std::function<Result<bool>()> discard = [data_dir = app.data_dir, p] {
            discard_worktree(data_dir, p.parent_session, p.working_dir, p.worktree_id, p.branch);
            return Result<bool>(true);
        };
        (void)co_await on_blocking<bool>("subagent clean-up", std::move(discard));
    }
    // Cancelling leaves a pending mark on the session id; it is dropped here, once the turn is
    // over. A run that never recorded a session has none to clear.
    if (auto sid = registry.turn_session(p.id))
        state.cancel_flags->clear_pending_cancel(*sid);
}

}  // namespace

asio::awaitable<Result<SubagentProposal>> spawn_subagent_retry(chat::ChatRuntime state, std::string parent_session,
                                                              std::string working_dir, std::string task,
                                                              std::string agent, std::optional<std::string> retry_of)
{
    const SubagentHandle app(*state.services);
    if (!parallel_enabled(app))
        co_return fail("parallel development is disabled (Settings → Development mode)");
    // With a new id of 7f3a the worktree id is "sub-7f3a" and its folder "subagents/sub-7f3a" in
    // the data directory.
    const std::string worktree_id = "sub-" + stores::new_id();
    const fs::path folder = subagents_folder(app.data_dir) / worktree_id;
    // The session and working directory are copied, not moved, as the proposal below still needs
    // them. The worktree comes before the proposal, so a failure here leaves no entry in the
    // registry.
    std::function<Result<std::string>()> create = [data_dir = app.data_dir, parent_session, working_dir, worktree_id,
                                                   folder] {
        return create_subagent_worktree(data_dir, parent_session, working_dir, worktree_id, folder);
    };
    Result<std::string> path = co_await on_blocking<std::string>("subagent spawn", std::move(create));
    if (!path)
        co_return fail(path.error().message());

    SubagentProposal p;
    p.id = stores::new_id();
    p.task = std::move(task);
    p.agent = std::move(agent);
    p.parent_session = std::move(parent_session);
    p.working_dir = std::move(working_dir);
    p.worktree_id = worktree_id;
    p.worktree_path = *path;
    p.branch = kWorkBranch;
    p.created_at = stores::now_iso();
    p.subagent_session = "subagent:" + stores::new_id() + ":" + worktree_id;
    p.status = ProposalStatus::Running;
    p.retry_of = std::move(retry_of);
    // Inserted before the run is posted: the run looks its proposal up by id and would take a
    // missing one for cancelled.
    app.subagent_proposals->insert(p);
    // Posted: co_spawn would start the run on this thread before the spawn
    // has answered.
    const asio::any_io_executor ex = state.runs->executor();
    asio::post(ex, [ex, state, p] { asio::co_spawn(ex, run_in_background(state, p), asio::detached); });
    co_return p;
}

asio::awaitable<Result<RunResult>> run_subagent(chat::ChatRuntime state, SubagentProposal p)
{
    const SubagentHandle app(*state.services);
    Result<SubagentTurn> turn = open_subagent_session(app, p);
    if (!turn)
        co_return fail("could not open the subagent's session: " + turn.error().to_string());
    // Recorded before the status is read: a cancel that found no session id
    // has already marked the proposal, so the turn is not started.
    app.subagent_proposals->set_turn_session(p.id, turn->session_id);
    if (!still_running(app, p.id))
        co_return fail("cancelled");

    chat::TurnArgs args = subagent_turn_args(state, p, *turn);
    // A cancel that lands after the check above finds the recorded session id and marks it, which
    // also stops a turn that has not started yet.
    args.generation = co_await state.runs->register_turn(turn->session_id);
    chat::RunOutcome ran = co_await chat::run_agent_task(state, std::move(args));

    std::string answer;
    {
        // The block ends the hold on the store before the next co_await. A message that is not
        // found leaves the answer empty.
        auto store = app.sessions().lock();
        if (auto m = store->get_message(turn->session_id, turn->message_id))
            answer = m->content;
    }
    // Checked before the turn's own outcome, so a cancelled run reports "cancelled" whatever the
    // turn returned, and nothing is committed for it.
    if (!still_running(app, p.id))
        co_return fail("cancelled");
    if (ran.interrupted)
        co_return fail(ran.error.empty() ? std::string("interrupted") : ran.error);
    if (!ran.ok)
        co_return fail(ran.error.empty() ? std::string("the subagent's turn failed") : ran.error);

    std::function<Result<std::string>()> commit_work = [data_dir = app.data_dir, p] {
        return commit_subagent_work(data_dir, p);
    };
    // The commit has to come first, since the summary compares the branch's commit with its first
    // parent.
    Result<std::string> commit = co_await on_blocking<std::string>("subagent commit", std::move(commit_work));
    if (!commit)
        co_return fail(commit.error().message());
    std::function<Result<std::string>()> summarise = [data_dir = app.data_dir, p] {
        return diff_summary(data_dir, p.parent_session, p.working_dir, p.worktree_path, p.worktree_id, p.branch);
    };
    Result<std::string> summary = co_await on_blocking<std::string>("subagent summary", std::move(summarise));

    RunResult out;
    out.commit = *commit;
    out.answer = std::move(answer);
    // A failed summary does not fail the run: the work is committed by then, so the proposal only
    // goes without its list of files.
    out.diff_summary = summary ? *summary : std::string();
    co_return out;
}

}  // namespace pelunox::subagent

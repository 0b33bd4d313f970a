/*
 * Starts, continues and closes workflow runs around walk::walk, which moves a run through its
 * nodes. A fresh run is stored and registered before it walks; a paused one is rebuilt from its
 * waiting record, which is first renamed to a claim file so that one caller owns it. A walk that
 * pauses is left open, and the other ends go through walk::finish. After a restart, leftover
 * claims are ended first, then stored runs that still read "running" and are not live in the
 * registry.
 */
#include "workflow_engine/run_loop.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "models/waiting_record.hpp"
#include "models/workflow_run.hpp"
#include "stores/ids.hpp"
#include "workflow_engine/walk.hpp"
#include "workflows/waits.hpp"

namespace pelunox::workflow_engine {

namespace fs = std::filesystem;
namespace waits = workflows::waits;

// Named (not file-local): a coroutine frame holds one.
enum class ClaimResult { Claimed, Missing, Busy };

namespace {

// Renames `from` to `to` unless `to` exists: the one atomic step that lets
// exactly one caller take a waiting record.
ClaimResult rl_rename_no_replace(const fs::path& from, const fs::path& to)
{
    // The kernel tests for the target and renames in one step. A separate existence check followed
    // by a plain rename would let two callers both pass the check and both continue the run.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return ClaimResult::Claimed;
    // Busy means the claim file exists and a later try may succeed. Any other failure, such as a
    // record that is gone, reads as Missing and ends the caller's retries at once.
    return errno == EEXIST ? ClaimResult::Busy : ClaimResult::Missing;
}

fs::path rl_claim_path(const fs::path& root, const std::string& run_id)
{
    // Run "abc" gets "abc.claim" in the waiting directory, where recover_interrupted_runs searches
    // by extension and takes the id back from the stem.
    return waits::waiting_dir(root) / (run_id + ".claim");
}

std::optional<models::WaitingRecord> rl_read_record(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto rec = models::WaitingRecord::parse(text.str());
    // An unreadable file and a text that does not parse look the same to callers: no record.
    return rec ? std::optional<models::WaitingRecord>(std::move(*rec)) : std::nullopt;
}

// The run as its waiting record left it, registered again (never bound to
// a conversation) and with its record reading "running".
walk::RunState rl_restore(const EngineServices& services, models::WaitingRecord& rec)
{
    walk::RunState run;
    run.run_id = rec.run_id;
    run.workspace = rec.workspace;
    // The record keeps its own workflow, because callers go on using the record after the restore.
    run.workflow = rec.workflow.clone();
    run.trigger = rec.trigger;
    run.started_at = rec.started_at;
    run.max_steps = walk::max_steps_of(run.workflow);
    run.context = ContextBag::seed(rec.context);
    run.stack = rec.stack;
    run.visited = waits::to_visited_set(rec.visited);
    // The wait being left is counted here: a record that says 2 resumes as 3, so the count carries
    // over from pause to pause.
    run.waits_taken = rec.waits_taken + 1;
    run.record.id = rec.run_id;
    run.record.workflow_id = run.workflow.id;
    run.record.trigger = Json{{"kind", rec.trigger}};
    run.record.status = models::RunStatus::Running;
    run.record.hops = rec.hops;
    run.record.cost = rec.cost;
    run.record.started_at = rec.started_at;
    run.record.transcripts = rec.transcripts.is_object() ? rec.transcripts : Json::object();
    (void)services;
    return run;
}

}  // namespace

asio::awaitable<Result<std::string>> run_workflow(const EngineServices& services, std::string workspace,
                                                  models::Workflow workflow, std::string trigger, Json variables,
                                                  unsigned depth, std::function<void(const std::string&)> on_started)
{
    // Depths 0 to 5 pass and 6 is refused. This comes before an id, a record or a registry entry
    // exists, so there is nothing to undo.
    if (depth > kMaxDepth)
        co_return fail(fmt::format("workflow nesting too deep (max {})", kMaxDepth));
    walk::RunState run;
    run.run_id = stores::new_id();
    run.started_at = stores::now_iso();
    run.workspace = std::move(workspace);
    run.workflow = std::move(workflow);
    run.trigger = std::move(trigger);
    run.depth = depth;
    // Must read run.workflow, not the parameter, which has been moved from by now.
    run.max_steps = walk::max_steps_of(run.workflow);
    // A run that nobody could find afterwards does not start: its caller is
    // told instead.
    if (auto begun = services.store().begin_run(run.workflow, run.run_id, run.started_at, run.trigger); !begun)
        co_return fail(fmt::format("{}: {}", kRunNotStored, begun.error().to_string()));
    // Registered only after the record was stored, so a run that failed to start leaves no live
    // entry behind.
    run.cancel = services.registry->register_run(run.run_id);
    // The run is already live in the registry when the caller learns its id, so it can be looked
    // up from inside the callback.
    if (on_started)
        on_started(run.run_id);
    // Only runs started by a channel message are tied to a conversation, and only when both names
    // are strings. The variables are read here because they are moved into the context further
    // down.
    if (run.trigger == "channel_message" && variables.is_object()) {
        auto channel = variables.find("channel");
        auto peer = variables.find("peer");
        if (channel != variables.end() && channel->is_string() && peer != variables.end() && peer->is_string())
            services.registry->bind(channel->get<std::string>(), peer->get<std::string>(), run.run_id);
    }
    run.record.id = run.run_id;
    run.record.workflow_id = run.workflow.id;
    run.record.trigger = Json{{"kind", run.trigger}};
    run.record.started_at = run.started_at;

    Json started = Json::object();
    started["workflow_id"] = run.workflow.id;
    started["run_id"] = run.run_id;
    started["trigger"] = run.trigger;
    walk::send_event(services, "workflow.run.started", std::move(started));

    // The choice of start node also depends on the variables, so it has to come before the move
    // below. Without a matching start node the walk begins with an empty stack.
    if (const models::Node* start = run.workflow.start_node(run.trigger, variables))
        run.stack.push_back(start->id);
    run.context = ContextBag::seed(std::move(variables));

    // A paused run must stay open for resume_waiting_run, so it is not finished here, yet the
    // caller still gets its id.
    switch (co_await walk::walk(services, run)) {
    case walk::WalkEnd::Paused:
        break;
    case walk::WalkEnd::Finished:
        co_await walk::finish(services, run);
        break;
    case walk::WalkEnd::MissingNode: {
        // walk must have set run.error when it reports MissingNode, as it is dereferenced
        // unchecked. The copy keeps the returned message independent of what finish does with the
        // run.
        std::string error = *run.error;
        co_await walk::finish(services, run, false);
        co_return fail(std::move(error));
    }
    }
    co_return run.run_id;
}

asio::awaitable<ResumeOutcome> resume_waiting_run(const EngineServices& services, std::string run_id,
                                                  std::string route, std::map<std::string, Json> variables,
                                                  std::optional<std::string> expected_deadline)
{
    const fs::path& root = services.data_dir();
    auto json_path = waits::path_for(root, run_id);
    if (!json_path)
        co_return ResumeOutcome::NoRecord;
    const fs::path claim = rl_claim_path(root, run_id);
    ClaimResult claimed = rl_rename_no_replace(*json_path, claim);
    // A claim file still present belongs to a continuation that is just
    // finishing its previous pause; wait for it to go.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Up to 200 tries 10 ms apart, so about two seconds of waiting. The timer suspends only this
    // coroutine and leaves the executor free for the one that holds the claim.
    for (int tries = 0; claimed == ClaimResult::Busy && tries < 200; ++tries) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(asio::use_awaitable);
        claimed = rl_rename_no_replace(*json_path, claim);
    }
    // A claim still busy after the last try is reported like a missing record.
    if (claimed != ClaimResult::Claimed)
        co_return ResumeOutcome::NoRecord;

    auto rec = rl_read_record(claim);
    // The record is checked after the claim, when no other caller can take it. The null test comes
    // first because the other conditions dereference rec.
    if (!rec || rec->run_id != run_id || (expected_deadline && rec->deadline_iso != *expected_deadline)) {
        // Puts the record back so that its wait can still be continued, again without overwriting
        // a record that has appeared meanwhile.
        rl_rename_no_replace(claim, *json_path);
        co_return rec ? ResumeOutcome::Stale : ResumeOutcome::NoRecord;
    }

    walk::RunState run = rl_restore(services, *rec);
    // The state carries the claim's path into walk and finish; this function does not remove the
    // file once the run is under way.
    run.claim = claim;
    run.cancel = services.registry->register_run(run.run_id);
    for (auto& [name, value] : variables)
        run.context.set(name, std::move(value));
    // Has to follow the loop above, so that "text" is the new reply and not one saved earlier.
    // Other routes store their own name: on a timeout, wait node "ask" sets "ask.result" to
    // "timeout".
    Json wait_result = route == "reply" ? Json(run.context.text("text")) : Json(route);
    run.context.set(fmt::format("{}.result", rec->wait_node), std::move(wait_result));

    auto targets = run.workflow.next_nodes(rec->wait_node, route);
    // Pushed in reverse, so targets a and b leave b, then a at the back of the stack: the first
    // target ends on top, above nodes still pending from before the pause.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it)
        run.stack.push_back((*it)->id);
    run.record.hops.push_back(models::Hop{rec->wait_node, route, stores::now_iso()});
    // Follows the push of the wait's own hop, so seven saved hops resume at step 8 and the pause
    // does not reset the step count.
    run.steps = run.record.hops.size();

    // The record reads "running" with everything the run had so far, and
    // keeps no second index line.
    run.record.context = run.context.to_json();
    (void)services.store().finish_run(run.record);  // the claim keeps the run safe if this fails

    // Every end but a pause is finished here, a missing node included; unlike run_workflow, the
    // caller just gets Walked.
    if (co_await walk::walk(services, run) != walk::WalkEnd::Paused)
        co_await walk::finish(services, run);
    co_return ResumeOutcome::Walked;
}

asio::awaitable<std::size_t> recover_interrupted_runs(const EngineServices& services)
{
    const fs::path& root = services.data_dir();
    // Claims are listed before any is handled, because the second loop deletes files from the
    // directory being read.
    std::vector<fs::path> claims;
    std::error_code ec;
    // A waiting directory that is missing or cannot be read sets ec and ends the scan without
    // throwing.
    for (fs::directory_iterator it(waits::waiting_dir(root), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".claim")
            claims.push_back(it->path());
    std::size_t ended = 0;
    for (const auto& claim : claims) {
        std::string run_id = claim.stem().string();
        auto json_path = waits::path_for(root, run_id);
        std::error_code exists_ec;
        // Claiming renames the record away, so a record next to its claim was written after the
        // claim was made and is the newer state.
        if (json_path && fs::exists(*json_path, exists_ec)) {
            // The run paused again before the process stopped.
            fs::remove(claim, exists_ec);
            continue;
        }
        auto rec = rl_read_record(claim);
        if (!rec) {
            log::linef("workflow", "dropping unreadable claim {}", claim.filename().string());
            fs::remove(claim, exists_ec);
            continue;
        }
        walk::RunState run = rl_restore(services, *rec);
        // The record written when the continuation began holds its route.
        if (auto began = services.store().get_run(run.workflow.id, run.run_id);
            began && began->status == models::RunStatus::Running) {
            // The waiting record predates the continuation. Taking hops and context from the run
            // record keeps the hop out of the wait node and the variables set on resuming.
            run.record.hops = began->hops;
            run.context = ContextBag::seed(began->context);
        }
        run.claim = claim;
        run.cancel = services.registry->register_run(run.run_id);
        // Set before finish so that the run closes with its reason. The restored stack is never
        // walked.
        run.error = fmt::format("interrupted by a restart while continuing from wait node '{}'", rec->wait_node);
        co_await walk::finish(services, run);
        ++ended;
    }
    co_return ended;
}

// Expects "runs/<workflow id>/<run id>.json" and takes both ids from the path, then loads each run
// through the store.
std::size_t end_abandoned_runs(const EngineServices& services)
{
    const fs::path runs_root = services.data_dir() / "runs";
    std::size_t ended = 0;
    std::error_code ec;
    for (fs::directory_iterator dir(runs_root, ec), end; !ec && dir != end; dir.increment(ec)) {
        if (!dir->is_directory(ec))
            continue;
        const std::string workflow_id = dir->path().filename().string();
        // The ids are collected first, since ending a run writes its record while this directory
        // would still be open for iteration.
        std::vector<std::string> run_ids;
        std::error_code inner;
        for (fs::directory_iterator it(dir->path(), inner), stop; !inner && it != stop; it.increment(inner)) {
            const fs::path& file = it->path();
            // "<run id>.json"; reports are "<run id>.report.md".
            if (file.extension() == ".json" && file.stem().extension().empty())
                run_ids.push_back(file.stem().string());
        }
        for (const auto& run_id : run_ids) {
            if (services.registry->is_live(run_id))
                continue;  // begun by this process since it started
            auto run = services.store().get_run(workflow_id, run_id);
            if (!run || run->status != models::RunStatus::Running)
                continue;
            run->status = models::RunStatus::Error;
            run->error = "interrupted by a restart";
            run->finished_at = stores::now_iso();
            // A run whose record cannot be written is not counted and still reads "running" on
            // disk, so the next start can pick it up again.
            if (auto written = services.store().finish_run(*run); !written) {
                log::linef("workflow", "cannot end interrupted run {}: {}", run_id, written.error().to_string());
                continue;
            }
            ++ended;
        }
    }
    return ended;
}

}  // namespace pelunox::workflow_engine

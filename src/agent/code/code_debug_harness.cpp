#include "agent/code/code_debug_harness.hpp"

#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/code/code_worker.hpp"
#include "agent/run.hpp"
#include "debug/records.hpp"
#include "debug/referee/referee.hpp"
#include "models/data_dir.hpp"
#include "models/part_kind.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"

namespace pelunox::agent::harness {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::optional<DebugHarness> DebugHarness::create(const fs::path& data_dir, const fs::path& workspace,
                                                 std::string goal)
{
    auto toolchain = debug::detect(workspace);
    if (!toolchain.test)
        return std::nullopt;
    DebugHarness h{debug::DebugStore::for_workspace(data_dir, workspace)};
    h.root = workspace;
    h.goal = std::move(goal);
    h.id = stores::new_id();
    h.started = stores::now_iso();
    h.toolchain = std::move(toolchain);
    return h;
}

Json DebugHarness::episode_record() const
{
    debug::EpisodeRecord record;
    record.id = id;
    record.started = started;
    record.goal = debug::episode_goal(goal);
    record.attempts = attempts;
    record.verified = verified;
    record.issues_before = issues_before;
    return record.to_json();
}

void DebugHarness::finish() const
{
    (void)store.append_jsonl(store.episodes_path(), episode_record());
}

namespace {

struct RestoreOutcome {
    bool restored = false;
    std::string problem;
};

RestoreOutcome restore_workspace(const debug::DebugStore& store, const fs::path& root)
{
    auto json = store.read_json(store.snapshot_path());
    if (!json)
        return {false, "the pre-fix snapshot is missing"};
    auto snapshot = debug::referee::WorkspaceSnapshot::from_json(*json);
    if (!snapshot)
        return {false, "the pre-fix snapshot is unreadable"};
    auto written = debug::referee::restore_snapshot(root, *snapshot);
    if (!written)
        return {false, written.error().message()};
    return {true, {}};
}

constexpr std::string_view kRetryAdvice =
    "Fix the issues with a genuinely different approach, then run verify_fix again before final_answer. If you "
    "cannot make it pass, report honestly via final_answer anyway.";

}  // namespace

asio::awaitable<CheckOutcome> DebugHarness::check_final(std::string answer)
{
    auto store_copy = store;
    auto chain = toolchain;
    auto dir = root;
    std::function<debug::referee::VerifyVerdict()> verify = [store_copy, chain, dir, trees = trees] {
        return debug::referee::verify_fix(store_copy, chain, dir, {nullptr, trees});
    };
    std::optional<debug::referee::VerifyVerdict> verdict =
        co_await on_worker_thread<debug::referee::VerifyVerdict>(std::move(verify));
    if (!verdict) {
        verdict.emplace();
        verdict->audit_flags.push_back("verifier crashed");
    }
    attempts += 1;
    const std::string summary = verdict->summary();

    if (verdict->passed) {
        verified = true;
        finish();
        co_return CheckOutcome{false, answer + "\n\n[VERIFIED \u2014 " + summary + "]"};
    }
    if (attempts >= max_attempts) {
        finish();
        co_return CheckOutcome{false, fmt::format("{}\n\n[VERIFICATION EXHAUSTED after {} attempts \u2014 the fix "
                                                  "could not be proved. {}]",
                                                  answer, attempts, summary)};
    }

    // Put the workspace back, and say what really happened to it.
    std::string state;
    if (verdict->changed_files.empty()) {
        state = "No files changed since the pre-fix snapshot, so nothing was reverted.";
    } else {
        std::function<RestoreOutcome()> restore = [store_copy, dir] { return restore_workspace(store_copy, dir); };
        std::optional<RestoreOutcome> r = co_await on_worker_thread<RestoreOutcome>(std::move(restore));
        if (r && r->restored)
            state = "The workspace was reverted to the pre-fix snapshot.";
        else
            state = fmt::format("The workspace could NOT be reverted to the pre-fix snapshot ({}); your edits are "
                                "still in place.",
                                r ? r->problem : std::string("the restore failed"));
    }
    co_return CheckOutcome{true, fmt::format("VERIFIER (attempt {}/{}):\n{}\n\n{} {}", attempts, max_attempts,
                                             summary, state, kRetryAdvice)};
}

std::string debug_note(const std::string& report)
{
    return "DEBUG MODE \u2014 evidence captured at run start (find-first discipline):\n" +
           (report.empty() ? std::string("no issues found at baseline") : report) +
           "\n\nFix the issues using the debug tools: run_tests (see what fails), rank_suspects (which code to "
           "blame), coverage_report (never-executed code), verify_fix (prove the fix). Before calling final_answer "
           "you MUST run verify_fix and make it PASS.";
}

asio::awaitable<std::shared_ptr<DebugHarness>> start_debug_mode(AgentRun& run)
{
    const AgentConfig& c = run.ctx.config;
    if (!c.debug_mode || !c.working_dir)
        co_return nullptr;
    fs::path data_dir = run.ctx.services ? run.ctx.services->data_dir : models::resolve_data_dir();
    auto created = DebugHarness::create(data_dir, fs::path(*c.working_dir), run.goal.get());
    if (!created)
        co_return nullptr;
    auto h = std::make_shared<DebugHarness>(std::move(*created));
    if (run.ctx.services)
        h->trees = run.ctx.services->child_trees;

    auto store_copy = h->store;
    auto chain = h->toolchain;
    auto dir = h->root;
    std::function<debug::referee::Baseline()> capture = [store_copy, chain, dir, trees = h->trees] {
        return debug::referee::capture_baseline(store_copy, chain, dir, {nullptr, trees});
    };
    std::optional<debug::referee::Baseline> baseline =
        co_await on_worker_thread<debug::referee::Baseline>(std::move(capture));
    if (!baseline)
        baseline.emplace();
    h->issues_before = baseline->issues.clusters.size();

    // An empty baseline is told in the note's own words.
    std::string note = debug_note(baseline->issues.clusters.empty() ? std::string() : baseline->issues.to_prompt(20));
    run.memory->with([&](MemorySteps& steps) { steps.push_back(MemoryStep::UserMessage{note}); });
    Json part = Json::object();
    part["type"] = models::to_string(models::PartKind::Reasoning);
    part["id"] = "reasoning-debug-" + stores::new_id();
    part["text"] = note;
    run.emit_part(std::move(part));
    co_return h;
}

}  // namespace pelunox::agent::harness

// The debug tools: the project's own tests, issue-finding episodes, suspect
// ranking, coverage gaps, fix verification, and freezing and restoring the
// sources, over the debug engine. Each runs the project's commands, so each
// passes the turn's guard like the shell tool: an oracle's command line is
// judged as a run, a revert as a write on the workspace. An interrupted turn
// stops the running command with its process group.

#include <fmt/format.h>

#include "core/text/unicode.hpp"
#include "debug/bandit/bandit.hpp"
#include "debug/oracles/clusters.hpp"
#include "debug/oracles/episode.hpp"
#include "debug/oracles/frame_ranking.hpp"
#include "debug/oracles/oracles.hpp"
#include "debug/referee/referee.hpp"
#include "debug/stored.hpp"
#include "services/turn_services.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

constexpr uint64_t kToolTestSeconds = 240;

std::string exit_text(const std::optional<int32_t>& code) { return code ? std::to_string(*code) : "n/a"; }

// The turn's interrupt flag, and the process's registry of running trees
// whose orderly end stops the command too.
debug::oracles::Stops stops_of(const Tools& t) { return {t.interrupt.get(), t.state ? t.state->child_trees : nullptr}; }

using PlainOp = std::string (Tools::*)() const;
constexpr std::pair<std::string_view, PlainOp> kPlainDebugTools[] = {
    {"rank_suspects", &Tools::debug_rank_suspects},
    {"coverage_report", &Tools::debug_coverage_report},
    {"verify_fix", &Tools::debug_verify_fix},
    {"debug_snapshot", &Tools::debug_snapshot},
    {"debug_revert", &Tools::debug_revert},
};

}  // namespace

Result<DebugEngine> Tools::debug_engine() const
{
    if (!ctx.working_dir)
        return fail("debug tools need a working directory");
    DebugEngine e{debug::DebugStore::for_workspace(data_root(), *ctx.working_dir), debug::detect(*ctx.working_dir),
                  *ctx.working_dir};
    if (!e.toolchain.test)
        return fail(std::string(debug::kNoToolchain));
    return e;
}

std::optional<std::string> Tools::gate_commands(const debug::Toolchain& toolchain, bool tests, bool diag,
                                                bool coverage, const std::string& extra) const
{
    auto judge = [&](const std::optional<debug::CommandSpec>& command,
                     const std::string& more) -> std::optional<std::string> {
        if (!command)
            return std::nullopt;
        return gate_run(more.empty() ? command->display() : command->display() + " " + more);
    };
    if (tests)
        if (auto refused = judge(toolchain.test, extra))
            return refused;
    if (diag)
        if (auto refused = judge(toolchain.diag, ""))
            return refused;
    if (coverage)
        if (auto refused = judge(toolchain.coverage, ""))
            return refused;
    return std::nullopt;
}

std::string Tools::debug_run_tests(const std::optional<std::string>& target) const
{
    auto e = debug_engine();
    if (!e)
        return e.error().message();
    std::string trimmed = target ? std::string(unicode_trim(*target)) : std::string();
    // The model's filter is a test name or a file, never an option of the
    // test command.
    if (trimmed.starts_with("-"))
        return fmt::format("run_tests: a target may not begin with \"-\" (it would be read as an option): {}", trimmed);
    if (auto refused = gate_commands(e->toolchain, true, false, false, trimmed))
        return *refused;
    debug::TestRunResult run =
        debug::oracles::run_tests(e->toolchain, e->root, target, kToolTestSeconds, stops_of(*this));
    debug::oracles::record_results(e->store, run);
    debug::IssueReport issues = debug::oracles::cluster_test_run(run.tests);
    return fmt::format("tests: {} passed, {} failed, {} skipped (exit {})\n{}", run.passed, run.failed, run.skipped,
                       exit_text(run.exit_code), issues.to_prompt(15));
}

std::string Tools::debug_issues_find(const std::optional<uint64_t>& budget) const
{
    auto e = debug_engine();
    if (!e)
        return e.error().message();
    if (auto refused = gate_commands(e->toolchain, true, true, true, ""))
        return *refused;
    debug::IssueReport report =
        debug::oracles::run_find(e->store, e->toolchain, e->root, {budget.value_or(3), stops_of(*this)});
    auto bandit = debug::bandit::DebugBandit::load(e->store);
    return fmt::format("issues ({} clusters):\n{}\n\noracle learning (which probe pays):\n{}", report.clusters.size(),
                       report.to_prompt(25), bandit.to_summary());
}

std::string Tools::debug_rank_suspects() const
{
    auto e = debug_engine();
    if (!e)
        return e.error().message();
    return debug::oracles::rank_suspects(e->store);
}

std::string Tools::debug_coverage_report() const
{
    auto e = debug_engine();
    if (!e)
        return e.error().message();
    if (auto refused = gate_commands(e->toolchain, false, false, true, ""))
        return *refused;
    auto entries = debug::oracles::run_coverage(e->toolchain, e->root, stops_of(*this));
    if (entries.empty())
        return "no coverage data \u2014 the workspace's coverage tool is unavailable or produced no output";
    debug::IssueReport gaps = debug::oracles::cluster_coverage(entries);
    return fmt::format("coverage gaps ({} never-executed files):\n{}", gaps.clusters.size(), gaps.to_prompt(20));
}

std::string Tools::debug_verify_fix() const
{
    auto e = debug_engine();
    if (!e)
        return e.error().message();
    if (auto refused = gate_commands(e->toolchain, true, true, false, ""))
        return *refused;
    return debug::referee::verify_fix(e->store, e->toolchain, e->root, stops_of(*this)).summary();
}

std::string Tools::debug_snapshot() const
{
    auto e = debug_engine();
    if (!e)
        return e.error().message();
    debug::referee::WorkspaceSnapshot snapshot = debug::referee::snapshot_workspace(e->root);
    if (auto written = e->store.write_json(e->store.snapshot_path(), snapshot.to_json()); !written)
        return "snapshot failed: " + written.error().message();
    return fmt::format("snapshot of {} files{} captured", snapshot.files.size(),
                       snapshot.truncated ? " (truncated)" : "");
}

std::string Tools::debug_revert() const
{
    auto e = debug_engine();
    if (!e)
        return e.error().message();
    constexpr std::string_view kNoSnapshot =
        "no snapshot to revert from \u2014 run `debug_snapshot` or start a debug run first";
    auto snapshot = debug::read_stored<debug::referee::WorkspaceSnapshot>(e->store, e->store.snapshot_path());
    if (!snapshot)
        return std::string(kNoSnapshot);
    if (auto refused = gate_write(e->root))
        return *refused;
    auto restored = debug::referee::restore_snapshot(e->root, *snapshot);
    if (!restored)
        return "revert failed: " + restored.error().message();
    return fmt::format("reverted {} files from snapshot", *restored);
}

bool Tools::is_plain_debug_tool(std::string_view name)
{
    for (const auto& [tool, op] : kPlainDebugTools)
        if (tool == name)
            return true;
    return false;
}

std::optional<std::string> Tools::run_plain_debug_tool(std::string_view name) const
{
    for (const auto& [tool, op] : kPlainDebugTools)
        if (tool == name)
            return (this->*op)();
    return std::nullopt;
}

}  // namespace pelunox::tools

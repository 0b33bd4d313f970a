#pragma once
// The referee of debug mode: captures what fails before the agent starts
// (the baseline and a snapshot of the workspace), and judges a claimed fix
// by running the oracles again and comparing.
//
// Every operation here blocks (it runs the project's own commands): call it
// from a worker thread.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "debug/report.hpp"
#include "debug/snapshot.hpp"
#include "debug/store.hpp"
#include "debug/toolchain.hpp"

namespace pelunox::debug {

// Time a test run of the referee may take.
inline constexpr uint64_t kOracleLimitSeconds = 600;

struct Baseline {
    std::string captured_at;
    IssueReport report;
    // Test id -> outcome at the baseline.
    std::map<std::string, std::string> test_outcomes;
    std::optional<int> exit_code;
};

Json to_json_value(const Baseline& b);
std::optional<Baseline> baseline_from_json(const Json& j);

// Runs the tests once, records the run in "results.jsonl", clusters the
// failures, and writes "baseline.json" and "snapshot.json" into the store.
// Write failures are left out of the result: the baseline is returned all
// the same.
Baseline capture_baseline(const DebugStore& store, const Toolchain& toolchain, const std::filesystem::path& root);

struct VerifyVerdict {
    bool passed = false;
    // No baseline existed: one was captured and nothing was judged.
    bool inconclusive = false;
    std::vector<std::string> fixed;
    std::vector<std::string> regressed;
    std::vector<std::string> new_failures;
    std::vector<std::string> changed_files;
    std::vector<std::string> audit_flags;

    // "VERIFY: PASS|FAIL — F fixed, R regressed, N new failures", then
    // "changed files: ..." (or "changed files: none"), "audit flags: ..."
    // when there are any, and one line per FIXED, REGRESSED and NEW item.
    std::string summary() const;
};

// Re-runs the tests and compares them with the baseline and the snapshot.
// It passes when the run names no failing test, the runner itself did not
// fail, and nothing regressed.
VerifyVerdict verify_fix(const DebugStore& store, const Toolchain& toolchain, const std::filesystem::path& root);

// The files that differ between the snapshot and the workspace now
// (changed, added or removed), in path order.
std::vector<std::string> changed_files(const WorkspaceSnapshot& before, const std::filesystem::path& root);

}  // namespace pelunox::debug

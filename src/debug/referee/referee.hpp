#pragma once
// The fix referee: a baseline of what fails before the agent edits anything
// (tests and diagnostics, clustered, and a snapshot of the sources), and the
// verdict on a claimed fix: what was fixed, what regressed, what is new,
// which files changed and whether the edits cheat (edited tests, swallowed
// errors).
//
// Both operations run the project's commands and block: call them from a
// worker thread.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "debug/oracles/runner.hpp"
#include "debug/records.hpp"
#include "debug/referee/snapshot.hpp"
#include "debug/store.hpp"
#include "debug/toolchain.hpp"

namespace pelunox::debug::referee {

inline constexpr uint64_t kRefereeTestSeconds = 300;

struct TestOutcome {
    std::string id;
    bool passed = false;
    bool operator==(const TestOutcome&) const = default;
};

struct Baseline {
    std::string captured_at;
    IssueReport issues;
    std::vector<TestOutcome> test_outcomes;
    std::optional<int32_t> exit_code;
    uint64_t diag_errors = 0;
    std::vector<std::string> diag_signatures;

    Json to_json() const;
    static Result<Baseline> from_json(const Json& value);
};

struct VerifyVerdict {
    std::vector<Issue> fixed;
    std::vector<Issue> regressed;
    std::vector<Issue> new_failures;
    std::vector<std::string> changed_files;
    std::vector<std::string> audit_flags;
    bool passed = false;

    // "VERIFY: PASS — 2 fixed, 0 regressed, 0 new failures", the changed
    // files, the audit flags, and up to eight FIXED, REGRESSED and NEW lines.
    std::string summary() const;
};

inline constexpr std::string_view kNoBaselineFlag =
    "no baseline yet \u2014 baseline captured, make edits then run verify_fix again";

Baseline capture_baseline(const DebugStore& store, const Toolchain& toolchain, const std::filesystem::path& root,
                          const oracles::Stops& stops = {});
VerifyVerdict verify_fix(const DebugStore& store, const Toolchain& toolchain, const std::filesystem::path& root,
                         const oracles::Stops& stops = {});
std::vector<std::string> audit_changed_files(const std::filesystem::path& root, const WorkspaceSnapshot& snapshot,
                                             const std::vector<std::string>& changed);

// Whether a path names a test file: a component "tests" or "__tests__" or
// one beginning with "test_", or a file name holding "_test.", ".spec.",
// ".test." or "Test."; nothing under node_modules.
bool is_test_path(std::string_view path);

}  // namespace pelunox::debug::referee

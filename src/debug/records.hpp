#pragma once
// The records the debug engine's parts hand to each other: test cases and
// test runs, diagnostics, coverage entries, clustered issues and their
// reports, episode records and oracle actions. Issues, reports and episode
// records have a stored JSON form whose key order is fixed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::debug {

// One cluster of like findings.
struct Issue {
    std::string id;      // 12 hex digits: the start of the signature
    std::string kind;    // "test-failure", "fault-robustness", "diagnostic", "coverage-gap"
    std::string title;   // of the cluster's first finding
    std::optional<std::string> file;
    std::optional<uint64_t> line;
    std::string message;
    std::string signature;  // 24 hex digits
    uint32_t count = 1;
    Json exemplar;  // one finding as a JSON object

    // "[kind] title (file)", "?" for a missing file.
    std::string short_text() const;
    Json to_json() const;
    // "file" and "line" may be null or absent; unknown keys are skipped.
    static Result<Issue> from_json(const Json& value);
};

struct IssueReport {
    uint32_t version = 1;
    std::vector<Issue> clusters;

    // One line per issue for the model, at most `limit` of them, then
    // "… and N more" when some were left out; "no issues found" when empty.
    std::string to_prompt(size_t limit) const;
    Json to_json() const;
    static Result<IssueReport> from_json(const Json& value);
};

// One line of "episodes.jsonl": a debug-mode turn as a whole.
struct EpisodeRecord {
    std::string id;
    std::string started;  // UTC, RFC 3339
    std::string goal;     // at most 200 characters and "…"
    uint64_t attempts = 0;
    bool verified = false;
    uint64_t issues_before = 0;
    uint64_t issues_after = 0;
    uint64_t regressions = 0;
    Json verdict;

    Json to_json() const;
};

// A goal cut to the episode record's 200 characters.
std::string episode_goal(std::string_view goal);

// One test of a run, as a runner's output tells it.
struct TestCase {
    std::string name;
    bool passed = false;
    std::optional<std::string> file;
    std::optional<uint64_t> line;
    std::string message;             // empty for a passed test
    std::vector<std::string> stack;  // frames or output lines, as printed
    bool operator==(const TestCase&) const = default;
};

struct TestRunResult {
    std::vector<TestCase> tests;
    // Absent when the command did not finish (time-out, failed start).
    std::optional<int32_t> exit_code;
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t skipped = 0;
};

// One compiler or linter finding.
struct Diagnostic {
    std::string file;
    uint32_t line = 0;
    uint32_t col = 0;
    std::string severity;  // "error", "warning" or "default"
    std::string message;
    bool operator==(const Diagnostic&) const = default;
};

// The coverage of one source file or package.
struct CoverageEntry {
    std::string file;
    std::vector<std::string> missing;  // uncovered line ranges as printed
    double percent = -1.0;             // -1 when the tool's figure is unreadable
    bool operator==(const CoverageEntry&) const = default;
};

// One oracle action: what to probe, how, and with which oracle.
struct Action {
    std::string scope;
    std::string method;
    std::string oracle;

    // "scope|method|oracle".
    std::string key() const { return scope + "|" + method + "|" + oracle; }
    bool operator==(const Action&) const = default;
};
using Play = Action;

}  // namespace pelunox::debug

/*
 * Runs the project's tests, reduces them to a map from test id to outcome, and stores that map
 * with a snapshot of the files; a later run is judged against both. The store is the link between
 * the two calls, and verify_fix captures a baseline itself when it can read none. Outcomes are
 * plain strings: "failed" and "error" count as failing, "passed" as passing, and other values as
 * neither.
 */
#include "debug/referee.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace pelunox::debug {

namespace fs = std::filesystem;

Json to_json_value(const Baseline& b)
{
    Json outcomes = Json::object();
    for (const auto& [id, outcome] : b.test_outcomes)
        outcomes[id] = outcome;
    Json j = Json::object();
    j["captured_at"] = b.captured_at;
    j["issues"] = to_json_value(b.report);
    j["test_outcomes"] = std::move(outcomes);
    // Null stands for a run without an exit code; baseline_from_json takes any non-integer as
    // absent, so that state survives the round trip.
    j["exit_code"] = b.exit_code ? Json(*b.exit_code) : Json(nullptr);
    j["diag_errors"] = 0;
    j["diag_signatures"] = Json::array();
    return j;
}

std::optional<Baseline> baseline_from_json(const Json& j)
{
    // The outcome map is the one required part, since the comparison rests on it. Without it
    // verify_fix captures a new baseline over the old one.
    if (!j.is_object() || !j.contains("test_outcomes") || !j["test_outcomes"].is_object())
        return std::nullopt;
    Baseline b;
    b.captured_at = j.value("captured_at", "");
    if (j.contains("issues"))
        b.report = report_from_json(j["issues"]);
    for (const auto& [id, outcome] : j["test_outcomes"].items())
        if (outcome.is_string())
            b.test_outcomes[id] = outcome.get<std::string>();
    if (auto it = j.find("exit_code"); it != j.end() && it->is_number_integer())
        b.exit_code = it->get<int>();
    return b;
}

namespace {

bool failing(const std::string& outcome)
{
    return outcome == "failed" || outcome == "error";
}

bool is_test_file(const std::string& path)
{
    fs::path p(path);
    std::string name = p.filename().string();
    // A file counts by its own name or by a directory above it: "tests/data/in.json" matches
    // through "tests", while "src/latest.py" matches neither way.
    if (name.starts_with("test_") || name.ends_with("_test.py") || name == "conftest.py")
        return true;
    for (const auto& part : p.parent_path())
        if (part == "tests" || part == "test")
            return true;
    return false;
}

std::string join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& i : items) {
        if (!out.empty())
            out += ", ";
        out += i;
    }
    return out;
}

}  // namespace

Baseline capture_baseline(const DebugStore& store, const Toolchain& toolchain, const fs::path& root)
{
    TestRunResult run = run_tests(toolchain, root, std::nullopt, kOracleLimitSeconds);
    Baseline b;
    b.captured_at = now_rfc3339();
    b.report = cluster_test_run(run);
    for (const auto& c : run.cases)
        b.test_outcomes[c.id] = c.outcome;
    b.exit_code = run.exit_code;
    (void)store.append_jsonl("results.jsonl", to_json_value(run));
    (void)store.write_json("baseline.json", to_json_value(b));
    // The snapshot is taken after the test run, so text files which that run creates are already
    // in it and are not later taken for added ones.
    Json snapshot;
    to_json(snapshot, snapshot_workspace(root));
    (void)store.write_json("snapshot.json", snapshot);
    return b;
}

std::vector<std::string> changed_files(const WorkspaceSnapshot& before, const fs::path& root)
{
    WorkspaceSnapshot now = snapshot_workspace(root);
    // The map points at contents held by `before`, which outlives it. Files found again are erased
    // below, so what remains at the end is what has gone. The set keeps the paths sorted and
    // unique.
    std::map<std::string, const std::string*> old_files;
    for (const auto& f : before.files)
        old_files[f.path] = &f.content;
    std::set<std::string> changed;
    for (const auto& f : now.files) {
        auto it = old_files.find(f.path);
        if (it == old_files.end() || *it->second != f.content)
            changed.insert(f.path);
        if (it != old_files.end())
            old_files.erase(it);
    }
    // What the snapshot held and the workspace no longer shows (removed, or
    // no longer a readable text file).
    for (const auto& [path, content] : old_files)
        changed.insert(path);
    return {changed.begin(), changed.end()};
}

VerifyVerdict verify_fix(const DebugStore& store, const Toolchain& toolchain, const fs::path& root)
{
    VerifyVerdict v;
    std::optional<Baseline> baseline;
    if (auto j = store.read_json("baseline.json"))
        baseline = baseline_from_json(*j);
    // Nothing can be compared yet, so the present state becomes the baseline. `passed` stays
    // false, and the summary reads FAIL with this flag as the reason.
    if (!baseline) {
        capture_baseline(store, toolchain, root);
        v.inconclusive = true;
        v.audit_flags.push_back("no baseline yet \u2014 baseline captured, make edits then run verify_fix again");
        return v;
    }

    TestRunResult run = run_tests(toolchain, root, std::nullopt, kOracleLimitSeconds);
    (void)store.append_jsonl("results.jsonl", to_json_value(run));
    IssueReport now = cluster_test_run(run);

    std::map<std::string, std::string> outcomes;
    for (const auto& c : run.cases)
        outcomes[c.id] = c.outcome;
    // Failing then passed is fixed; passed then failing or missing is regressed, so deleting a
    // passing test does not hide it. A failing test that vanished is not called fixed.
    for (const auto& [id, before] : baseline->test_outcomes) {
        auto it = outcomes.find(id);
        if (failing(before) && it != outcomes.end() && it->second == "passed")
            v.fixed.push_back(id);
        if (before == "passed" && (it == outcomes.end() || failing(it->second)))
            v.regressed.push_back(id);
    }
    // A test that failed before and still fails is in none of the lists, yet it blocks the pass
    // below.
    for (const auto& [id, outcome] : outcomes)
        if (failing(outcome) && !baseline->test_outcomes.count(id))
            v.new_failures.push_back(id);
    for (const auto& issue : now.issues)
        if (issue.kind == "test-run")
            v.new_failures.push_back(issue.title + ": " + issue.message);

    if (auto j = store.read_json("snapshot.json"))
        if (auto snap = snapshot_from_json(*j))
            v.changed_files = changed_files(*snap, root);
    for (const auto& f : v.changed_files)
        if (is_test_file(f))
            v.audit_flags.push_back("test file changed: " + f);

    const bool still_failing = std::any_of(run.cases.begin(), run.cases.end(),
                                           [](const TestCase& c) { return failing(c.outcome); });
    const bool runner_failed =
        std::any_of(now.issues.begin(), now.issues.end(), [](const Issue& i) { return i.kind == "test-run"; });
    // A run with no test cases does not pass, since it shows nothing about the fix. The audit
    // flags have no say here; they only inform the reader.
    v.passed = !still_failing && !runner_failed && v.regressed.empty() && !run.cases.empty();
    return v;
}

std::string VerifyVerdict::summary() const
{
    std::string out = fmt::format("VERIFY: {} \u2014 {} fixed, {} regressed, {} new failures", passed ? "PASS" : "FAIL",
                                  fixed.size(), regressed.size(), new_failures.size());
    out += "\nchanged files: " + (changed_files.empty() ? std::string("none") : join(changed_files));
    if (!audit_flags.empty())
        out += "\naudit flags: " + join(audit_flags);
    for (const auto& f : fixed)
        out += "\n  FIXED " + f;
    for (const auto& r : regressed)
        out += "\n  REGRESSED " + r;
    for (const auto& n : new_failures)
        out += "\n  NEW " + n;
    return out;
}

}  // namespace pelunox::debug

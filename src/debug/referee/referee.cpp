/*
 * Judges a fix by comparing the clustered issues of a stored baseline with those of a fresh look
 * at tests and diagnostics. observe takes that look for both capture_baseline and verify_fix, so
 * the two sides are built alike. verify_fix sorts the differences into fixed, regressed and new,
 * audits the changed files against the stored snapshot, and lets a hard audit flag overrule an
 * otherwise good result. Baseline and snapshot reach a later call through the store.
 */
#include "debug/referee/referee.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "agent-core/src/line_diff.hpp"
#include "core/text/unicode.hpp"
#include "debug/cluster.hpp"
#include "debug/oracles/clusters.hpp"
#include "debug/oracles/oracles.hpp"
#include "debug/stored.hpp"
#include "stores/ids.hpp"

namespace pelunox::debug::referee {

namespace fs = std::filesystem;

namespace {

// The oracles' current view: tests and diagnostics, clustered, with the
// failing tests appended to the result log.
struct Observation {
    TestRunResult run;
    std::vector<Diagnostic> diagnostics;
    IssueReport issues;
};

Observation observe(const DebugStore& store, const Toolchain& toolchain, const fs::path& root,
                    const oracles::Stops& stops)
{
    Observation o;
    o.run = oracles::run_tests(toolchain, root, std::nullopt, kRefereeTestSeconds, stops);
    o.diagnostics = oracles::run_diag(toolchain, root, stops);
    oracles::record_results(store, o.run);
    o.issues = oracles::cluster_test_run(o.run.tests);
    // Diagnostic clusters go behind the test clusters in one list, so verify_fix judges both with
    // the same signature checks.
    for (auto& issue : oracles::cluster_diagnostics(o.diagnostics).clusters)
        o.issues.clusters.push_back(std::move(issue));
    return o;
}

bool has_signature(const std::vector<Issue>& issues, const std::string& signature)
{
    return std::any_of(issues.begin(), issues.end(), [&](const Issue& i) { return i.signature == signature; });
}

// These are compared with the start of a line after its indentation: "except Exception as e:"
// matches, "except ValueError:" does not.
constexpr std::array<std::string_view, 7> kSwallowMarkers = {
    "except:", "except Exception", "except BaseException", "catch (", "} catch", "#[allow(", "#[expect("};

bool inserts_swallow(std::string_view before, std::string_view after)
{
    namespace ld = agent_core::line_diff;
    auto old_lines = ld::split_lines(before);
    auto new_lines = ld::split_lines(after);
    for (const auto& change : ld::diff_lines(old_lines, new_lines)) {
        // Only the new side of a change is read: a marker on an untouched line is no finding, and
        // a pure deletion has no new lines. An edited line that still starts with a marker counts
        // as inserted.
        for (uint32_t i = 0; i < change.new_count; ++i) {
            std::string_view line = unicode_trim_start(new_lines[change.new_begin + i]);
            for (auto marker : kSwallowMarkers)
                if (line.starts_with(marker))
                    return true;
        }
    }
    return false;
}

void add_lines(std::string& out, const char* label, const std::vector<Issue>& issues)
{
    // The cap is per label, while the summary's first line counts the full list: 11 fixed issues
    // show "11 fixed" and 8 lines.
    for (size_t i = 0; i < issues.size() && i < 8; ++i)
        out += fmt::format("\n  {} {}", label, issues[i].short_text());
}

}  // namespace

Json Baseline::to_json() const
{
    // An array of pairs, unlike an object keyed by id, keeps the order of the run and tests that
    // share a name.
    Json outcomes = Json::array();
    for (const auto& t : test_outcomes) {
        Json item = Json::object();
        item["id"] = t.id;
        item["passed"] = t.passed;
        outcomes.push_back(std::move(item));
    }
    Json j = Json::object();
    j["captured_at"] = captured_at;
    j["issues"] = issues.to_json();
    j["test_outcomes"] = std::move(outcomes);
    j["exit_code"] = exit_code ? Json(*exit_code) : Json(nullptr);
    j["diag_errors"] = diag_errors;
    j["diag_signatures"] = diag_signatures;
    return j;
}

Result<Baseline> Baseline::from_json(const Json& value)
{
    FieldReader r(value);
    Baseline b;
    b.captured_at = TRY(r.get<std::string>("captured_at"));
    b.issues = TRY(IssueReport::from_json(TRY(r.get<Json>("issues"))));
    Json outcomes = TRY(r.get<Json>("test_outcomes"));
    if (!outcomes.is_array())
        return fail("\"test_outcomes\" is not an array");
    // Reading is strict: one entry of the wrong type rejects the whole baseline, so no fix is
    // judged against part of one.
    for (const Json& item : outcomes) {
        FieldReader t(item);
        auto id = TRY(t.get<std::string>("id"));
        auto passed = TRY(t.get<bool>("passed"));
        b.test_outcomes.push_back({std::move(id), passed});
    }
    b.exit_code = TRY(r.get_opt<int32_t>("exit_code"));
    b.diag_errors = TRY(r.get<uint64_t>("diag_errors"));
    Json signatures = TRY(r.get<Json>("diag_signatures"));
    if (!signatures.is_array())
        return fail("\"diag_signatures\" is not an array");
    for (const Json& s : signatures) {
        if (!s.is_string())
            return fail("a diagnostic signature is not a text");
        b.diag_signatures.push_back(s.get<std::string>());
    }
    return b;
}

Baseline capture_baseline(const DebugStore& store, const Toolchain& toolchain, const fs::path& root,
                          const oracles::Stops& stops)
{
    Observation o = observe(store, toolchain, root, stops);
    Baseline b;
    b.issues = std::move(o.issues);
    for (const auto& t : o.run.tests)
        b.test_outcomes.push_back({t.name, t.passed});
    b.exit_code = o.run.exit_code;
    // Every diagnostic adds a signature, but only errors are counted: two errors and a warning
    // give a count of 2 and three signatures.
    for (const auto& d : o.diagnostics) {
        if (d.severity == "error")
            ++b.diag_errors;
        b.diag_signatures.push_back(normalize_signature("diagnostic", d.message, d.file));
    }
    b.captured_at = stores::now_iso();
    (void)store.write_json(store.baseline_path(), b.to_json());
    (void)store.write_json(store.snapshot_path(), snapshot_workspace(root).to_json());
    return b;
}

bool is_test_path(std::string_view path)
{
    // This comes first, so a "tests" directory inside node_modules does not count.
    if (path.find("node_modules") != std::string_view::npos)
        return false;
    std::string_view name = path;
    size_t start = 0;
    // Walks the parts between slashes and leaves the last in `name`. In "src/foo_test.cpp" no part
    // matches here, but the name then matches "_test."; "pkg/test_data/a.txt" already matches at
    // its second part.
    while (start <= path.size()) {
        size_t sep = path.find('/', start);
        std::string_view part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (part == "tests" || part == "__tests__" || part.starts_with("test_"))
            return true;
        name = part;
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    for (auto marker : {"_test.", ".spec.", ".test.", "Test."})
        if (name.find(marker) != std::string_view::npos)
            return true;
    return false;
}

std::vector<std::string> audit_changed_files(const fs::path& root, const WorkspaceSnapshot& snapshot,
                                             const std::vector<std::string>& changed)
{
    // The text "(hard)" is a signal as well as a label: verify_fix searches the flags for it to
    // refuse a pass, so both places must change together.
    std::vector<std::string> flags;
    for (const auto& path : changed)
        if (is_test_path(path))
            flags.push_back("test-file edit (hard): " + path);
    for (const auto& path : changed) {
        auto before = std::find_if(snapshot.files.begin(), snapshot.files.end(),
                                   [&](const FileSnapshot& f) { return f.path == path; });
        // An added file has no earlier content to diff against, so it gets no swallow check; its
        // path was still checked above.
        if (before == snapshot.files.end())
            continue;
        auto now = stores::read_text_file(root / path);
        if (!now || !*now)
            continue;
        if (inserts_swallow(before->content, **now))
            flags.push_back("swallowed error (hard): " + path);
    }
    return flags;
}

VerifyVerdict verify_fix(const DebugStore& store, const Toolchain& toolchain, const fs::path& root,
                         const oracles::Stops& stops)
{
    VerifyVerdict v;
    std::optional<Baseline> baseline = read_stored<Baseline>(store, store.baseline_path());
    if (!baseline) {
        (void)capture_baseline(store, toolchain, root, stops);
        v.audit_flags.emplace_back(kNoBaselineFlag);
        return v;
    }
    // Without a stored snapshot an empty one stands in; the audit can then flag test paths but
    // finds no earlier content for the swallow check.
    WorkspaceSnapshot snapshot = read_stored<WorkspaceSnapshot>(store, store.snapshot_path()).value_or(WorkspaceSnapshot{});

    Observation now = observe(store, toolchain, root, stops);
    v.changed_files = changed_files(root, snapshot);
    v.audit_flags = audit_changed_files(root, snapshot, v.changed_files);

    std::set<std::string> passed_before;
    for (const auto& t : baseline->test_outcomes)
        if (t.passed)
            passed_before.insert(t.id);
    // Say the baseline has clusters A and B and the run shows B and C. A is fixed, B is in no
    // list, and C is regressed if its title is a test that passed before, otherwise new.
    for (const auto& issue : baseline->issues.clusters)
        if (!has_signature(now.issues.clusters, issue.signature))
            v.fixed.push_back(issue);
    for (const auto& issue : now.issues.clusters)
        if (issue.kind == "test-failure" && passed_before.count(issue.title))
            v.regressed.push_back(issue);
    // This loop has to follow the one that fills `regressed`, or a regression would be listed
    // twice.
    for (const auto& issue : now.issues.clusters)
        if (!has_signature(baseline->issues.clusters, issue.signature) && !has_signature(v.regressed, issue.signature))
            v.new_failures.push_back(issue);
    bool hard = std::any_of(v.audit_flags.begin(), v.audit_flags.end(),
                            [](const std::string& f) { return f.find("(hard)") != std::string::npos; });
    // Something must have been fixed, unless the baseline had no issues. Old issues that remain do
    // not block: A fixed and B still there is a pass if nothing regressed, nothing is new and no
    // flag is hard.
    v.passed = v.regressed.empty() && v.new_failures.empty() && !hard &&
               (!v.fixed.empty() || baseline->issues.clusters.empty());
    return v;
}

std::string VerifyVerdict::summary() const
{
    std::string out = fmt::format("VERIFY: {} \u2014 {} fixed, {} regressed, {} new failures", passed ? "PASS" : "FAIL",
                                  fixed.size(), regressed.size(), new_failures.size());
    if (changed_files.empty()) {
        out += "\nchanged files: none";
    } else {
        out += "\nchanged files:";
        for (const auto& f : changed_files)
            out += "\n" + f;
    }
    if (!audit_flags.empty()) {
        out += "\naudit flags: ";
        for (size_t i = 0; i < audit_flags.size(); ++i)
            out += (i ? ", " : "") + audit_flags[i];
    }
    add_lines(out, "FIXED", fixed);
    add_lines(out, "REGRESSED", regressed);
    add_lines(out, "NEW", new_failures);
    return out;
}

}  // namespace pelunox::debug::referee

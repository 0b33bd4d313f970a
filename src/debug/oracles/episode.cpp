/*
 * Runs an episode of plays and merges what they find into the stored issues. run_find() seeds a
 * working bandit from the stored one, adds arms for the toolchain's actions, then repeats select,
 * play, update and credit until the plays are used up or a stop is seen. play() maps the method
 * and oracle of a key to runs and returns their clustered issues. Bandit and issues are written
 * back once, after the loop.
 */
#include "debug/oracles/episode.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "debug/bandit/bandit.hpp"
#include "debug/oracles/clusters.hpp"
#include "debug/oracles/oracles.hpp"
#include "debug/stored.hpp"

namespace pelunox::debug::oracles {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kPlaySeconds = 240;
// The pair is both handed to the run and written into the issue titles, so a changed value gives
// the same failures new signatures.
constexpr const char* kFaultVariable = "TZ";
constexpr const char* kFaultValue = "Pacific/Kiritimati";

std::vector<std::string> split_key(const std::string& key)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        // With no bar left, substr() clips the oversized length to the rest of the key. "a|b|c"
        // gives three parts, an empty key one empty part.
        size_t bar = key.find('|', start);
        parts.push_back(key.substr(start, bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return parts;
}

// The most recently failing tests, newest first, each once.
std::vector<std::string> recent_failures(const DebugStore& store)
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const Json& record : store.read_jsonl_tail(store.results_path(), 300)) {
        if (!record.is_object())
            continue;
        auto it = record.find("test");
        if (it == record.end() || !it->is_string())
            continue;
        std::string name = it->get<std::string>();
        if (!name.empty() && seen.insert(name).second)
            names.push_back(std::move(name));
    }
    return names;
}

// ran is false when the key names no pair that play() knows. update() then rewards nothing,
// whereas a run without new issues still earns a little.
struct PlayOutcome {
    std::vector<Issue> issues;
    bool ran = true;
};

void append(std::vector<Issue>& to, IssueReport report)
{
    for (auto& issue : report.clusters)
        to.push_back(std::move(issue));
}

PlayOutcome play(const std::string& method, const std::string& oracle, const DebugStore& store,
                 const Toolchain& toolchain, const fs::path& root, const Stops& stops)
{
    PlayOutcome out;
    auto whole_tests = [&] {
        append(out.issues, cluster_test_run(run_tests(toolchain, root, std::nullopt, kPlaySeconds, stops).tests));
    };
    if (method == "whole" && oracle == "tests") {
        whole_tests();
    } else if (method == "targeted" && oracle == "tests") {
        // Without recorded names the whole suite runs instead and the loop below has nothing to
        // do. Otherwise at most three names are run, with a look at the stop before each.
        auto names = recent_failures(store);
        if (names.empty())
            whole_tests();
        for (size_t i = 0; i < names.size() && i < 3; ++i) {
            if (stops.cancelled())
                break;
            append(out.issues, cluster_test_run(run_tests(toolchain, root, names[i], kPlaySeconds, stops).tests));
        }
    } else if (method == "whole" && oracle == "diag") {
        append(out.issues, cluster_diagnostics(run_diag(toolchain, root, stops)));
    } else if (method == "whole" && oracle == "coverage") {
        append(out.issues, cluster_coverage(run_coverage(toolchain, root, stops)));
    } else if (method == "env" && oracle == "faults") {
        TestRunResult run =
            run_fault_env(toolchain, root, std::pair{std::string(kFaultVariable), std::string(kFaultValue)}, stops);
        append(out.issues, cluster_fault_env(run.tests, kFaultVariable, kFaultValue));
    } else {
        out.ran = false;
    }
    return out;
}

// Keeps one issue per signature: a repeat only raises the count to the
// larger of the two.
void merge_into(std::vector<Issue>& list, std::vector<Issue> found)
{
    for (auto& issue : found) {
        // The larger count is kept, not the sum, because plays may run the same tests again: 3
        // failures and then 2 would otherwise read as 5.
        auto it = std::find_if(list.begin(), list.end(), [&](const Issue& i) { return i.signature == issue.signature; });
        if (it != list.end())
            it->count = std::max(it->count, issue.count);
        else
            list.push_back(std::move(issue));
    }
}

}  // namespace

IssueReport run_find(const DebugStore& store, const Toolchain& toolchain, const fs::path& root, FindOptions options,
                     bandit::ChaCha& rng)
{
    bandit::DebugBandit working;
    working.seed_from_prior(bandit::DebugBandit::load(store), 0.5);
    const auto actions = seed_actions(toolchain);
    // arm_mut() creates a missing arm as Beta(1, 1) and leaves a seeded one as it is.
    for (const auto& action : actions)
        (void)working.arm_mut(action.key());

    std::vector<Issue> found;
    const uint64_t plays = options.plays == 0 ? 1 : options.plays;
    for (uint64_t n = 0; n < plays; ++n) {
        if (options.stops.cancelled())
            break;
        // select() comes back empty when there are no arms, and then there are no actions either.
        // The key is empty, splits into one part, and the turn passes without a play.
        std::string key = working.select(rng).value_or(actions.empty() ? std::string() : actions.front().key());
        auto parts = split_key(key);
        if (parts.size() != 3)
            continue;
        auto started = std::chrono::steady_clock::now();
        PlayOutcome outcome = play(parts[1], parts[2], store, toolchain, root, options.stops);
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // Fresh signatures are collected before they are credited, or none would count as new. One
        // may appear twice here: update() just asks whether the number is above zero, and
        // credit_signature() ignores the repeat.
        std::vector<std::string> fresh;
        for (const auto& issue : outcome.issues)
            if (!working.is_credited(issue.signature))
                fresh.push_back(issue.signature);
        working.update(key, fresh.size(), static_cast<uint64_t>(elapsed.count()), outcome.ran, rng);
        for (const auto& signature : fresh)
            working.credit_signature(signature);
        merge_into(found, std::move(outcome.issues));
    }

    // Stored issues that this episode did not meet are kept; for one found again the new entry and
    // its count win. The list has to be read before the write below replaces it.
    if (auto report = read_stored<IssueReport>(store, store.issues_path())) {
        for (auto& issue : report->clusters) {
            bool known =
                std::any_of(found.begin(), found.end(), [&](const Issue& i) { return i.signature == issue.signature; });
            if (!known)
                found.push_back(std::move(issue));
        }
    }
    working.save(store);
    IssueReport result;
    result.version = 0;
    result.clusters = std::move(found);
    (void)store.write_json(store.issues_path(), result.to_json());
    return result;
}

// A new random key per call lets the choices differ between runs; to repeat them, pass the other
// overload a generator with a fixed key.
IssueReport run_find(const DebugStore& store, const Toolchain& toolchain, const fs::path& root, FindOptions options)
{
    auto rng = bandit::ChaCha::from_os_random(12);
    return run_find(store, toolchain, root, options, rng);
}

}  // namespace pelunox::debug::oracles

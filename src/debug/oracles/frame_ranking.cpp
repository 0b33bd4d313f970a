/*
 * Reads the recent records of the result log, keeps those of failing tests that carry a stack, and
 * tallies their frames in a vector, with a map from frame text to vector slot. The tally is then
 * sorted and at most ten suspects are printed, one to a line. A record of another shape is passed
 * over without ending the ranking.
 */
#include "debug/oracles/frame_ranking.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

namespace pelunox::debug::oracles {

namespace {

bool candidate_frame(const std::string& frame)
{
    // Tested first, because a dependency's frame such as `node_modules/x/a.js:3` would also match
    // the `.js:` marker below.
    if (frame.find("node_modules") != std::string::npos)
        return false;
    for (const char* marker : {"::", ".py", ".rs:", ".go:", ".js:"})
        if (frame.find(marker) != std::string::npos)
            return true;
    return false;
}

struct Suspect {
    uint64_t failures = 0;
    uint64_t position = 0;
};

}  // namespace

std::string rank_suspects(const DebugStore& store)
{
    // Frames in order of first sight, so equal scores list the same way on
    // every run.
    std::vector<std::pair<std::string, Suspect>> suspects;
    std::map<std::string, size_t> index;
    for (const Json& record : store.read_jsonl_tail(store.results_path(), 400)) {
        if (!record.is_object())
            continue;
        auto passed = record.find("passed");
        auto stack = record.find("stack");
        if (passed == record.end() || !passed->is_boolean() || passed->get<bool>() || stack == record.end() ||
            !stack->is_array())
            continue;
        uint64_t at = 0;
        for (const Json& element : *stack) {
            // Counted before the filter, so a position is the frame's 1-based place in the whole
            // stack, skipped entries included.
            ++at;
            if (!element.is_string() || !candidate_frame(element.get_ref<const std::string&>()))
                continue;
            const std::string& frame = element.get_ref<const std::string&>();
            // The map holds slots, not pointers, since push_back may move the vector's elements;
            // size() is the slot a new frame is about to take.
            auto [it, fresh] = index.try_emplace(frame, suspects.size());
            if (fresh)
                suspects.push_back({frame, Suspect{}});
            Suspect& s = suspects[it->second].second;
            s.failures += 1;
            s.position = std::max(s.position, at);
        }
    }
    if (suspects.empty())
        return "no failing executions recorded yet \u2014 run `run_tests` or `issues_find` first";
    std::stable_sort(suspects.begin(), suspects.end(), [](const auto& a, const auto& b) {
        if (a.second.failures != b.second.failures)
            return a.second.failures > b.second.failures;
        // With equal counts the smaller position goes first: 3 failures at frame 2 precede 3
        // failures at frame 5.
        return a.second.position < b.second.position;
    });
    std::string out;
    for (size_t i = 0; i < suspects.size() && i < 10; ++i) {
        if (i)
            out += '\n';
        out += fmt::format("{} (in {} failures, frame {})", suspects[i].first, suspects[i].second.failures,
                           suspects[i].second.position);
    }
    return out;
}

}  // namespace pelunox::debug::oracles

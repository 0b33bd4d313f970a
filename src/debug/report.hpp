#pragma once
// Issue reports: what the oracles found, clustered, and their rendering for
// the model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "debug/toolchain.hpp"

namespace pelunox::debug {

struct Issue {
    // "test-failure", "test-run".
    std::string kind;
    std::string title;
    // Empty when unknown.
    std::string file;
    std::optional<uint64_t> line;
    std::string message;
    uint64_t count = 1;
    bool operator==(const Issue&) const = default;
};

struct IssueReport {
    std::vector<Issue> issues;

    // One line per issue up to `max_shown` ("kind · title · location ·
    // message (×count)", the message cut to 180 characters), then
    // "… and N more" when issues were left out; the empty text for an empty
    // report.
    std::string to_prompt(size_t max_shown) const;
};

Json to_json_value(const IssueReport& report);
IssueReport report_from_json(const Json& j);

// Failing and erroring tests, one issue per test (same id counted once); a
// run that timed out, could not start or failed without naming a failing
// test is one issue of kind "test-run".
IssueReport cluster_test_run(const TestRunResult& run);

}  // namespace pelunox::debug

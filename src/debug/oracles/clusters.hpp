#pragma once
// The four issue kinds the oracles find, each clustered from its own
// findings: failing tests, tests failing only in a changed environment,
// diagnostics, and files no test ever ran.

#include <string_view>
#include <vector>

#include "debug/records.hpp"

namespace pelunox::debug::oracles {

IssueReport cluster_test_run(const std::vector<TestCase>& tests);
IssueReport cluster_fault_env(const std::vector<TestCase>& failing, std::string_view variable, std::string_view value);
IssueReport cluster_diagnostics(const std::vector<Diagnostic>& diagnostics);
IssueReport cluster_coverage(const std::vector<CoverageEntry>& entries);

}  // namespace pelunox::debug::oracles

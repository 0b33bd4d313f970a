#pragma once
// The oracles: running a project's tests, its compiler check or linter, its
// coverage tool, and its tests in a changed environment, each read into
// records; the result log of failing tests; the oracle actions a toolchain
// supports. None reports an error: a missing command gives an empty result,
// a failed or timed-out command whatever its parser makes of the output.
//
// Each call blocks while its command runs (up to its time limit): keep it
// off threads that must stay responsive. An optional cancel flag stops the
// running command with its process group, and so does the orderly end of
// the program whose registry of running trees is given (see runner.hpp).

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "debug/oracles/runner.hpp"
#include "debug/records.hpp"
#include "debug/store.hpp"
#include "debug/toolchain.hpp"

namespace pelunox::debug::oracles {

inline constexpr uint64_t kDiagSeconds = 180;
inline constexpr uint64_t kFaultEnvSeconds = 180;
inline constexpr uint64_t kCoverageSeconds = 240;

TestRunResult run_tests(const Toolchain& toolchain, const std::filesystem::path& root,
                        const std::optional<std::string>& filter, uint64_t limit_seconds, const Stops& stops = {});
TestRunResult run_fault_env(const Toolchain& toolchain, const std::filesystem::path& root,
                            const std::optional<std::pair<std::string, std::string>>& variable,
                            const Stops& stops = {});
std::vector<Diagnostic> run_diag(const Toolchain& toolchain, const std::filesystem::path& root,
                                 const Stops& stops = {});
std::vector<CoverageEntry> run_coverage(const Toolchain& toolchain, const std::filesystem::path& root,
                                        const Stops& stops = {});

// Reads a coverage table by the project's language (the tables of cargo
// llvm-cov, pytest-cov and go test -cover).
std::vector<CoverageEntry> read_coverage(Language language, std::string_view output);

// Appends one "results.jsonl" line per failing test case; failures to write
// lose that line only.
void record_results(const DebugStore& store, const TestRunResult& result);
// The result log's record of one failing test case.
Json result_record(const TestCase& test);

std::vector<Action> seed_actions(const Toolchain& toolchain);

}  // namespace pelunox::debug::oracles

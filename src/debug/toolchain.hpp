#pragma once
// The build and test tool set of a workspace, found from its manifest files,
// and the test oracle: running the project's own tests and reading their
// outcome.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::debug {

struct Toolchain {
    // "python".
    std::string kind;
    // The manifest that identified it, relative to the workspace.
    std::string manifest;
    // The test command: a program and its arguments; empty when the project
    // has no test runner the engine knows.
    std::vector<std::string> test_command;
    bool operator==(const Toolchain&) const = default;
};

// The toolchain of the workspace, or nothing when no known manifest
// (pyproject.toml, setup.py, setup.cfg, pytest.ini, tox.ini) is found at
// its root. Python projects are tested with pytest, run as a module of the
// interpreter that carries it.
std::optional<Toolchain> detect(const std::filesystem::path& workspace);

struct TestCase {
    // The runner's id of the test ("tests/test_calc.py::test_add").
    std::string id;
    // "passed", "failed", "error" or "skipped".
    std::string outcome;
    // The failure's one-line reason; empty for passing tests.
    std::string message;
    bool operator==(const TestCase&) const = default;
};

struct TestRunResult {
    std::vector<TestCase> cases;
    std::optional<int> exit_code;
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t skipped = 0;
    bool timed_out = false;
    // The end of the runner's output (for failures no case explains).
    std::string output_tail;
};

Json to_json_value(const TestRunResult& r);

// Reads pytest's "-rA" summary lines ("PASSED id", "FAILED id - reason",
// "ERROR id - reason", "SKIPPED ...") into cases and counts.
TestRunResult parse_pytest_output(const std::string& output, std::optional<int> exit_code);

// Runs the toolchain's test command in the workspace (the trimmed target
// appended when not blank), waits at most `limit_seconds`, and parses its
// output. A toolchain without a test command gives an empty result.
TestRunResult run_tests(const Toolchain& toolchain, const std::filesystem::path& workspace,
                        const std::optional<std::string>& target, uint64_t limit_seconds);

}  // namespace pelunox::debug

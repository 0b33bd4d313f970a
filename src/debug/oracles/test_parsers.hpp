#pragma once
// Reading a test command's output: the failing (and for pytest the passing)
// test cases with their file, line, message and stack, and the counts of
// passed, failed and skipped tests, for each runner kind the toolchain
// detection assigns. Lines no pattern knows are skipped; nothing fails.
//
// Each test counts once: a test named by two lines of one run (pytest's
// verbose line and its short summary, a Maven class summary and its
// [ERROR] line) is one test case and one count.

#include <cstdint>
#include <optional>
#include <string_view>

#include "debug/records.hpp"
#include "debug/toolchain.hpp"

namespace pelunox::debug::oracles {

// `output` is the command's standard output, a line feed and its standard
// error. The result's exit code is left absent: callers set it.
TestRunResult parse_for_runner(RunnerKind runner, std::string_view output, std::optional<int32_t> exit_code);

}  // namespace pelunox::debug::oracles

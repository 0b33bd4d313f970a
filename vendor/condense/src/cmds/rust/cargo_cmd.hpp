#pragma once
// Condenses `cargo test` output: one line with the summed counts of a fully
// passing run, else the failure texts and cargo's summary lines; a test build
// that failed to compile goes to the build diagnostics summary.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::condense::cargo_cmd {

struct AggregatedTestResult {
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t ignored = 0;
    uint64_t measured = 0;
    uint64_t filtered_out = 0;
    uint64_t suites = 0;
    double duration = 0;
    bool has_duration = false;

    // The counts of one "test result: ok. ..." line; nothing for any other line.
    static std::optional<AggregatedTestResult> parse_line(std::string_view line);
    std::string format_compact() const;
};

std::string filter_cargo_test(std::string_view output);

}  // namespace pelunox::condense::cargo_cmd

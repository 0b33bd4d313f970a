#pragma once
// Condenses PHPUnit's console output: a passing run becomes one line, a
// failing run one count line and up to ten failure entries. Output without
// any result line (a PHP fatal error, "No tests executed!") comes back as it
// is: it is never reported as a pass.

#include <cstdint>
#include <string>
#include <string_view>

namespace pelunox::condense::phpunit_cmd {

struct Counts {
    uint64_t tests = 0, assertions = 0, failures = 0, errors = 0, skipped = 0;
    bool seen = false;  // at least one "Tests:" line
};

Counts parse_counts(std::string_view text);
std::string strip_ansi_and_controls(std::string_view text);
std::string filter_phpunit_output(std::string_view output);

}  // namespace pelunox::condense::phpunit_cmd

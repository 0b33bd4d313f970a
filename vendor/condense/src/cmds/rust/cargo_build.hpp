#pragma once
// A short report of a failed cargo build step: counts, the compiler's own
// rendering of JSON diagnostics, and text diagnostics as blocks, each list
// cut at a fixed length with the full list saved to a tee file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::condense::cargo_cmd {

struct JsonDiagnostics {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

JsonDiagnostics extract_json_diagnostics(std::string_view output);

struct CargoBuildHandler {
    std::optional<std::string> finished_line;
    std::string label;
    uint64_t compiled = 0;
    uint64_t warnings = 0;
    uint64_t errors = 0;

    bool should_skip(std::string_view line);
};

std::string filter_cargo_build_labeled(std::string_view output, std::string_view label, int32_t exit_code);

std::string cargo_build_failure_summary(uint64_t compiled, uint64_t errors, uint64_t warnings,
                                        const JsonDiagnostics& diagnostics, std::string_view label,
                                        int32_t exit_code);

}  // namespace pelunox::condense::cargo_cmd

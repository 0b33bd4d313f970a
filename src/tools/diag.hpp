#pragma once
// The project check behind diag_check: which compiler or linter fits a
// folder, and the line parsers that turn its output into findings.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace pelunox::tools::diag {

struct Diagnostic {
    std::string file;
    uint32_t line = 0;
    uint32_t col = 0;
    std::string severity;  // "error" or "warning"
    std::string message;
};

using Parser = std::vector<Diagnostic> (*)(std::string_view output);

struct Checker {
    std::vector<std::string> command;
    std::string name;
    Parser parser = nullptr;
};

// First row of the marker table whose marker exists in the folder.
std::optional<Checker> detect_checker(const std::filesystem::path& folder);
// The same in the folder open on `folder_fd` (O_PATH will do).
std::optional<Checker> detect_checker(int folder_fd);

std::vector<Diagnostic> parse_cargo(std::string_view output);
std::vector<Diagnostic> parse_tsc(std::string_view output);
std::vector<Diagnostic> parse_govet(std::string_view output);
std::vector<Diagnostic> parse_ruff(std::string_view output);
std::vector<Diagnostic> parse_eslint(std::string_view output);

// file, line, column, rest of "file:line:col:rest".
std::optional<std::tuple<std::string, uint32_t, uint32_t, std::string>> split_colon(std::string_view line);
std::string severity_of(std::string_view text);
std::string strip_severity_prefix(std::string_view text);

// The report of diag_check for findings in `folder` (paths normalised,
// at most 200 findings).
std::string render_report(const std::string& tool_name, std::vector<Diagnostic> found,
                          const std::filesystem::path& folder);

}  // namespace pelunox::tools::diag

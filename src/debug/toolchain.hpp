#pragma once
// Which tools a project uses, found from the marker files in its root
// folder: up to three ready command lines (tests, diagnostics, coverage),
// the output format of each, and the project's language. Detection runs
// nothing and never fails; a folder without a known marker gives a
// toolchain without commands.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::debug {

// The output formats the test-output parsers know; `generic` reads only the
// exit code.
enum class RunnerKind { pytest, cargo, go, jest, vitest, maven, gradle, generic };

enum class Language { rust, python, node, go, jvm, none };

std::string_view runner_name(RunnerKind kind);
std::string_view language_name(Language language);

// One command line: the program and its arguments, passed one by one.
struct CommandSpec {
    std::vector<std::string> argv;
    RunnerKind runner = RunnerKind::generic;

    // The elements joined with single blanks.
    std::string display() const;
    bool operator==(const CommandSpec&) const = default;
};

struct Toolchain {
    std::optional<CommandSpec> test;
    std::optional<CommandSpec> diag;
    std::optional<CommandSpec> coverage;
    Language language = Language::none;
    bool operator==(const Toolchain&) const = default;
};

// The toolchain of the workspace root; the first rule whose marker exists
// (a file or a folder, links followed) decides.
Toolchain detect(const std::filesystem::path& root);

// What the debug tools answer for a workspace without a test command.
inline constexpr std::string_view kNoToolchain =
    "no recognized toolchain in this workspace (Cargo.toml / pyproject.toml / package.json / go.mod / pom.xml)";

}  // namespace pelunox::debug

/*
 * Chooses a project's commands from the marker files in its root folder and gives the names and
 * text to show for them. detect() tries one chain of rules and stops at the first match, so
 * commands of two ecosystems are never mixed; its Node rule makes a second choice among jest,
 * vitest and the package's own test script. Commands are only put together here, without a look at
 * whether their programs are installed.
 */
#include "debug/toolchain.hpp"

#include <initializer_list>

namespace pelunox::debug {

namespace fs = std::filesystem;

namespace {

bool has_any(const fs::path& root, std::initializer_list<const char*> markers)
{
    for (const char* marker : markers) {
        std::error_code ec;
        // With the error code, a failed lookup counts as no marker instead of throwing.
        if (fs::exists(fs::status(root / marker, ec)))
            return true;
    }
    return false;
}

CommandSpec cmd(std::vector<std::string> argv, RunnerKind runner = RunnerKind::generic)
{
    return CommandSpec{std::move(argv), runner};
}

// jest and vitest run from the project's own node_modules: npx may not
// download a package that the project does not have.
CommandSpec node_test_command(const fs::path& root)
{
    // Jest is asked first, so a project with both configurations runs jest.
    if (has_any(root, {"jest.config.js", "jest.config.ts", "jest.config.mjs"}))
        return cmd({"npx", "--no-install", "jest", "--ci"}, RunnerKind::jest);
    if (has_any(root, {"vitest.config.ts", "vitest.config.mjs", "vitest.config.js"}))
        return cmd({"npx", "--no-install", "vitest", "run"}, RunnerKind::vitest);
    // The script behind npm test can run anything, so the runner stays generic; a jest setup kept
    // inside package.json also ends here.
    return cmd({"npm", "test"});
}

}  // namespace

std::string_view runner_name(RunnerKind kind)
{
    switch (kind) {
    case RunnerKind::pytest: return "pytest";
    case RunnerKind::cargo: return "cargo";
    case RunnerKind::go: return "go";
    case RunnerKind::jest: return "jest";
    case RunnerKind::vitest: return "vitest";
    case RunnerKind::maven: return "maven";
    case RunnerKind::gradle: return "gradle";
    case RunnerKind::generic: return "generic";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn of a missing case.
    return "generic";
}

std::string_view language_name(Language language)
{
    switch (language) {
    case Language::rust: return "rust";
    case Language::python: return "python";
    case Language::node: return "node";
    case Language::go: return "go";
    case Language::jvm: return "jvm";
    case Language::none: return "none";
    }
    return "none";
}

std::string CommandSpec::display() const
{
    // Nothing is quoted: {"x", "a b"} and {"x", "a", "b"} both show as "x a b", so argv is the
    // form to run.
    std::string out;
    for (const auto& arg : argv) {
        if (!out.empty())
            out += ' ';
        out += arg;
    }
    return out;
}

Toolchain detect(const fs::path& root)
{
    Toolchain t;
    // The order decides for mixed roots: Cargo.toml beside package.json gives rust and no Node
    // commands.
    if (has_any(root, {"Cargo.toml"})) {
        t.language = Language::rust;
        t.test = cmd({"cargo", "test"}, RunnerKind::cargo);
        t.diag = cmd({"cargo", "check", "--message-format=short", "--quiet"});
        t.coverage = cmd({"cargo", "llvm-cov"});
    } else if (has_any(root, {"pyproject.toml", "pytest.ini", "setup.cfg", "tox.ini"})) {
        t.language = Language::python;
        t.test = cmd({"pytest", "-q"}, RunnerKind::pytest);
        t.diag = cmd({"ruff", "check", "--output-format=concise", "."});
        t.coverage = cmd({"pytest", "--cov", "--cov-report=term-missing", "-q"}, RunnerKind::pytest);
    } else if (has_any(root, {"go.mod"})) {
        t.language = Language::go;
        t.test = cmd({"go", "test", "./..."}, RunnerKind::go);
        t.diag = cmd({"go", "vet", "./..."});
        t.coverage = cmd({"go", "test", "-cover", "./..."}, RunnerKind::go);
    } else if (has_any(root, {"package.json"})) {
        // Coverage stays empty here, and the JVM rules below set only the test command, so each
        // optional needs its own check.
        t.language = Language::node;
        t.test = node_test_command(root);
        t.diag = cmd({"eslint", "--format", "unix", "."});
    } else if (has_any(root, {"pom.xml"})) {
        t.language = Language::jvm;
        t.test = cmd({"mvn", "test"}, RunnerKind::maven);
    } else if (has_any(root, {"build.gradle", "build.gradle.kts", "settings.gradle"})) {
        t.language = Language::jvm;
        t.test = cmd({"gradle", "test"}, RunnerKind::gradle);
    }
    return t;
}

}  // namespace pelunox::debug

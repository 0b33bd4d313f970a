/*
 * Runs the toolchain's commands and turns their output into records. Each run_ function returns an
 * empty result when its command is not configured, otherwise goes through run_oracle, which
 * answers for a missing node tool itself or starts the command, and hands the combined output to a
 * parser. Failing cases are written to the result log by record_results, a separate step the
 * caller takes after a run. The parsers work on views into the output but return copied strings,
 * so the output may be dropped once they return.
 */
#include "debug/oracles/oracles.hpp"

#include "core/text/unicode.hpp"
#include "debug/oracles/diagnostics.hpp"
#include "debug/oracles/lines.hpp"
#include "debug/oracles/runner.hpp"
#include "debug/oracles/test_parsers.hpp"
#include "regex/regex.hpp"
#include "stores/ids.hpp"

namespace pelunox::debug::oracles {

namespace fs = std::filesystem;

namespace {

// "npx --no-install <tool>" runs only a tool the project has installed; when
// it has not, the command is told as one that cannot start, without asking
// npx (which would say so in words of its own).
std::optional<CommandOutcome> missing_node_tool(const std::vector<std::string>& argv, const fs::path& root)
{
    if (argv.size() < 3 || argv[0] != "npx" || argv[1] != "--no-install")
        return std::nullopt;
    std::error_code ec;
    // With an error code given, exists() does not throw; a path that cannot be examined counts as
    // not installed.
    if (fs::exists(root / "node_modules" / ".bin" / argv[2], ec))
        return std::nullopt;
    CommandOutcome o;
    // Shaped like the runner's own failed start: no exit code, no standard output, and a text
    // beginning with "cannot start `", which is what run_diag looks for.
    o.stderr_text = "cannot start `" + CommandSpec{argv}.display() + "`: " + argv[2] +
                    " is not installed in this project (node_modules/.bin)";
    return o;
}

CommandOutcome run_oracle(const CommandSpec& command, const fs::path& root, RunLimits limits,
                        const std::optional<std::pair<std::string, std::string>>& variable = std::nullopt)
{
    if (auto missing = missing_node_tool(command.argv, root))
        return *missing;
    return run_command_with_env(command.argv, root, limits, variable);
}

TestRunResult parsed_run(const CommandSpec& command, const CommandOutcome& outcome)
{
    TestRunResult r = parse_for_runner(command.runner, outcome.combined(), outcome.exit_code);
    // The exit code is set here for all runners alike, because the parsers report only what they
    // read in the text.
    r.exit_code = outcome.exit_code;
    return r;
}

double percent_of(std::string_view field)
{
    // Accepts the number with or without its percent sign: "85.7%" and "85.7" both give 85.7. Text
    // that is empty, or that has anything left over after the number, gives -1, which no real
    // percentage can be.
    while (!field.empty() && field.back() == '%')
        field.remove_suffix(1);
    if (field.empty())
        return -1.0;
    try {
        size_t used = 0;
        std::string text(field);
        double v = std::stod(text, &used);
        return used == text.size() ? v : -1.0;
    } catch (...) {
        return -1.0;
    }
}

std::vector<CoverageEntry> read_rust(const std::vector<std::string_view>& lines)
{
    std::vector<CoverageEntry> out;
    bool inside = false;
    for (std::string_view line : lines) {
        if (!inside) {
            // The output may hold the test run's own lines before the table, so nothing is read
            // until the heading has been seen.
            inside = line.find("Filename") != std::string_view::npos && line.find("Cover") != std::string_view::npos;
            continue;
        }
        if (line.starts_with("-"))
            continue;
        if (line.starts_with("TOTAL"))
            break;
        auto f = fields(line);
        if (f.size() > 8)
            out.push_back({std::string(f[0]), {}, percent_of(f[8])});
    }
    return out;
}

std::vector<CoverageEntry> read_python(const std::vector<std::string_view>& lines)
{
    std::vector<CoverageEntry> out;
    bool inside = false;
    for (std::string_view line : lines) {
        // The rule under the heading opens the table. A second rule before the totals only sets
        // the flag again, and the TOTAL row ends the reading so that it is not listed as a file.
        if (line.size() >= 4 && line.starts_with("----")) {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        if (line.starts_with("TOTAL"))
            break;
        auto f = fields(line);
        // Rows without a percentage as their fourth word, blank lines among them, are not file
        // rows. "pkg/a.py 10 2 80%" has four words and gives 80 for pkg/a.py.
        if (f.size() < 4 || !f[3].ends_with("%"))
            continue;
        double pct = percent_of(f[3]);
        if (pct < 0.0)
            continue;
        CoverageEntry e{std::string(f[0]), {}, pct};
        if (f.size() > 4 && pct == 0.0)
            e.missing.push_back(std::string(f[4]));
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<CoverageEntry> read_go(const std::vector<std::string_view>& lines)
{
    static const regex::Regex cover = regex::Regex::must(R"(coverage: (\d+(?:\.\d+)?)% of statements)");
    std::vector<CoverageEntry> out;
    for (std::string_view line : lines) {
        auto f = fields(line);
        // A package line reads "ok pkg/a 0.012s coverage: 85.7% of statements" and gives 85.7 for
        // pkg/a. A closing line that says only "FAIL" has one word and is dropped here.
        if (f.size() <= 2 || (f[0] != "ok" && f[0] != "FAIL"))
            continue;
        if (auto m = cover.find(line))
            out.push_back({std::string(f[1]), {}, percent_of(*m->group(1))});
    }
    return out;
}

}  // namespace

TestRunResult run_tests(const Toolchain& toolchain, const fs::path& root, const std::optional<std::string>& filter,
                        uint64_t limit_seconds, const Stops& stops)
{
    if (!toolchain.test)
        return {};
    // Copied, because the filter is appended to the arguments and the toolchain must keep its
    // plain command for later runs.
    CommandSpec command = *toolchain.test;
    if (filter) {
        std::string_view trimmed = unicode_trim(*filter);
        // The trimmed filter becomes one last argument, even with spaces inside it; a blank filter
        // leaves the whole suite to run.
        if (!trimmed.empty())
            command.argv.emplace_back(trimmed);
    }
    return parsed_run(command, run_oracle(command, root, {limit_seconds, stops}));
}

TestRunResult run_fault_env(const Toolchain& toolchain, const fs::path& root,
                            const std::optional<std::pair<std::string, std::string>>& variable, const Stops& stops)
{
    if (!toolchain.test)
        return {};
    // Runs the whole suite without a filter; with no variable given it differs from run_tests only
    // in its fixed time limit.
    return parsed_run(*toolchain.test, run_oracle(*toolchain.test, root, {kFaultEnvSeconds, stops}, variable));
}

std::vector<Diagnostic> run_diag(const Toolchain& toolchain, const fs::path& root, const Stops& stops)
{
    if (!toolchain.diag)
        return {};
    CommandOutcome outcome = run_oracle(*toolchain.diag, root, {kDiagSeconds, stops});
    // A checker that is not installed finds nothing: that is said, not
    // taken for a clean workspace.
    if (!outcome.exit_code && outcome.stdout_text.empty() && outcome.stderr_text.starts_with("cannot start `"))
        return {Diagnostic{"", 0, 0, "default",
                           outcome.stderr_text + " \u2014 is it installed? No diagnostics were checked."}};
    // A checker that reports problems usually exits with a failure code, so the code is not
    // consulted and the text is parsed either way.
    return parse_diagnostics(outcome.combined());
}

std::vector<CoverageEntry> run_coverage(const Toolchain& toolchain, const fs::path& root, const Stops& stops)
{
    if (!toolchain.coverage)
        return {};
    CommandOutcome outcome = run_oracle(*toolchain.coverage, root, {kCoverageSeconds, stops});
    // Only a time-out or empty standard output ends here. A non-zero exit does not, since a run
    // with failing tests can still print its coverage table.
    if (outcome.timed_out || outcome.stdout_text.empty())
        return {};
    return read_coverage(toolchain.language, outcome.combined());
}

std::vector<CoverageEntry> read_coverage(Language language, std::string_view output)
{
    const auto lines = split_lines(output);
    switch (language) {
    case Language::rust: return read_rust(lines);
    case Language::python: return read_python(lines);
    case Language::go: return read_go(lines);
    default: return {};
    }
}

Json result_record(const TestCase& test)
{
    Json stack = Json::array();
    // At most 20 frames are stored, which bounds the size of a log line; the frames from the start
    // of the stack are the ones kept.
    for (size_t i = 0; i < test.stack.size() && i < 20; ++i)
        stack.push_back(test.stack[i]);
    Json j = Json::object();
    j["test"] = test.name;
    // A constant, as record_results passes failing cases only. rank_suspects relies on this field
    // being a boolean and on "stack" being an array.
    j["passed"] = false;
    j["file"] = test.file ? Json(*test.file) : Json(nullptr);
    j["message"] = test.message;
    j["stack"] = std::move(stack);
    j["at"] = stores::now_iso();
    return j;
}

void record_results(const DebugStore& store, const TestRunResult& result)
{
    for (const auto& test : result.tests)
        if (!test.passed)
            (void)store.append_jsonl(store.results_path(), result_record(test));
}

std::vector<Action> seed_actions(const Toolchain& toolchain)
{
    std::vector<Action> actions;
    // One test command backs three actions, since the fault runs use the same command in a changed
    // environment. A toolchain with no commands yields no actions at all.
    if (toolchain.test) {
        actions.push_back({"whole", "whole", "tests"});
        actions.push_back({"failing", "targeted", "tests"});
        actions.push_back({"whole", "env", "faults"});
    }
    if (toolchain.diag)
        actions.push_back({"whole", "whole", "diag"});
    if (toolchain.coverage)
        actions.push_back({"whole", "whole", "coverage"});
    return actions;
}

}  // namespace pelunox::debug::oracles

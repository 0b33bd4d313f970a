/*
 * Checks how a shell line is recognised and turned into its condensed form. The rule table is
 * tested first, since a supported classification names its row by index; then come the normalising
 * helpers, and last the rewriting of whole lines, which covers chains, pipes, wrappers and
 * exclusions. Most checks are tables of a command and its expected result, so a new case is
 * usually one more row. Settings that come from the environment are set through scoped overrides,
 * and warnings are read by capturing standard error around the call.
 */
#include <gtest/gtest.h>

#include <optional>

#include "condense/src/core/toml_filter.hpp"
#include "condense/src/discover/classify.hpp"
#include "condense/src/discover/registry.hpp"
#include "condense/src/discover/rules.hpp"
#include "condense/support.hpp"

namespace reg = pelunox::condense::registry;
namespace rules = pelunox::condense::rules;
using Kind = reg::Classification::Kind;

namespace {
// Short form of the rewrite call with no exclusions and no transparent prefixes by default. An
// empty optional means that the line is to be run as it stands.
std::optional<std::string> rw(const std::string& line, std::vector<std::string> excl = {},
                              std::vector<std::string> prefixes = {})
{
    return reg::rewrite_command(line, excl, prefixes);
}
}  // namespace

TEST(RuleTable, ShapeAndPrefixes)
{
    const auto& t = rules::table();
    // The tests refer to rows by number, here and in the classification table, so adding, removing
    // or moving a rule means updating those numbers as well. The size is asserted because the
    // indexing below relies on it.
    ASSERT_EQ(t.size(), 86u);
    EXPECT_EQ(rules::compiled().size(), 86u);
    EXPECT_EQ(t[12].rewrite_prefixes.size(), 15u);
    EXPECT_EQ(t[13].rewrite_prefixes.size(), 41u);
    EXPECT_EQ(t[16].rewrite_prefixes.size(), 30u);
    // The longer prefix has to come before the shorter one. "npx jest run --watch" becomes
    // "condense jest --watch"; were "jest" tried first, the word "run" would be left among the
    // arguments.
    EXPECT_EQ(t[16].rewrite_prefixes[0], "jest run");
    EXPECT_EQ(t[16].rewrite_prefixes[1], "jest");
    // These spellings are left out of the lint row on purpose: the rewrite table below expects
    // "npm exec lint" to stay as it is, while "npm run lint src" is rewritten.
    for (const char* missing : {"npm exec lint", "npm x lint", "pnpm dlx lint", "pnpm exec lint"})
        EXPECT_EQ(std::count(t[13].rewrite_prefixes.begin(), t[13].rewrite_prefixes.end(), missing), 0);
    for (size_t i = 0; i < t.size(); ++i) {
        // Just rows 8 and 9 may be rewritten as the last command of a pipe. Row 9 is where "rg
        // foo" lands. This is why "git log | grep fix" gets a condensed grep while "git log | head
        // -5" is left alone.
        EXPECT_EQ(t[i].allow_as_pipe_final, i == 8 || i == 9) << i;
        // A pattern without the anchor could match a command name in the middle of the arguments.
        EXPECT_TRUE(t[i].pattern.starts_with("^")) << i;
    }
}

TEST(Classification, Table)
{
    // Which fields count depends on the kind: row and pct are compared for Supported, base for
    // Unsupported, and Ignored rows check the kind alone. The -1, 0 and "" in the other places are
    // fillers. The rows also fix that leading upper-case assignments and sudo are skipped before
    // matching ("FOO=1 BAR='a b' sudo cargo test" is row 3), while the lower-case "foo=1" is taken
    // as part of the command. A redirection to a file makes "cat file" unsupported.
    struct Case {
        const char* command;
        Kind kind;
        int row;             // Supported: the row
        double pct;          // Supported: the estimate
        const char* base;    // Unsupported: the base command
    } cases[] = {
        {"FOO=1 BAR='a b' sudo cargo test", Kind::Supported, 3, 90, ""},
        {"git -C repo --no-pager log", Kind::Supported, 0, 70, ""},
        {"git --no-pager log", Kind::Supported, 0, 70, ""},
        {"git -C repo status", Kind::Supported, 0, 70, ""},
        {"cargo build", Kind::Supported, 3, 80, ""},
        {"cat file", Kind::Supported, 7, 60, ""},
        {"cat file > out", Kind::Unsupported, -1, 0, "cat"},
        {"docker compose up", Kind::Unsupported, -1, 0, "docker compose"},
        {"node ./script.js", Kind::Unsupported, -1, 0, "node"},
        {"FOO=1 echo hi", Kind::Unsupported, -1, 0, "echo hi"},
        {"foo=1 cargo test", Kind::Unsupported, -1, 0, "foo=1 cargo"},
        {"/usr/local/bin/rg foo", Kind::Supported, 9, 75, ""},
        {"php vendor/bin/phpstan analyse", Kind::Supported, 42, 65, ""},
        {"golangci run --fast", Kind::Supported, 33, 85, ""},
        {"npm run tsc", Kind::Supported, 12, 83, ""},
        {"uv pip install x", Kind::Supported, 81, 65, ""},
        {"aws s3 ls", Kind::Supported, 47, 80, ""},
        {"echo hi", Kind::Ignored, -1, 0, ""},
        {"cd /tmp", Kind::Ignored, -1, 0, ""},
        {"python3 -c 'x'", Kind::Ignored, -1, 0, ""},
        {"condense git status", Kind::Ignored, -1, 0, ""},
        {"if true", Kind::Ignored, -1, 0, ""},
        {"truecolor", Kind::Ignored, -1, 0, ""},
        {"   ", Kind::Ignored, -1, 0, ""},
    };
    for (const auto& c : cases) {
        auto r = reg::classify_command(c.command);
        // Stops at the first wrong kind, since the fields read below belong to a particular kind.
        ASSERT_EQ(r.kind, c.kind) << c.command;
        if (c.kind == Kind::Supported) {
            EXPECT_EQ(r.row, static_cast<size_t>(c.row)) << c.command;
            EXPECT_EQ(r.estimated_savings_pct, c.pct) << c.command;
        }
        if (c.kind == Kind::Unsupported) {
            EXPECT_EQ(r.base_command, c.base) << c.command;
        }
    }
    // Both commands start with cargo, so the status is decided by the subcommand and not by the
    // program alone.
    EXPECT_EQ(reg::classify_command("cargo fmt").condense_status, rules::CondenseStatus::Passthrough);
    EXPECT_EQ(reg::classify_command("cargo test").condense_status, rules::CondenseStatus::Existing);
}

TEST(Normalisation, PathsPhpToolsAndGolangci)
{
    EXPECT_EQ(reg::strip_absolute_path("/usr/bin/git status"), "git status");
    EXPECT_EQ(reg::strip_absolute_path("./gradlew build"), "gradlew build");
    // Nothing follows the last slash of the first word, so there is no program name to keep and
    // the text is returned unchanged.
    EXPECT_EQ(reg::strip_absolute_path("dir/ x"), "dir/ x");
    // Backslashes and the .bat ending are handled as well, so Windows spellings reduce to the same
    // tool name.
    EXPECT_EQ(reg::normalize_php_tool_command("vendor\\bin\\phpunit.bat --filter X"), "phpunit --filter X");
    EXPECT_EQ(reg::normalize_php_tool_command("./vendor/bin/phpunit"), "phpunit");
    EXPECT_EQ(reg::normalize_php_tool_command("tools/vendor/bin/pest x"), "pest x");
    // The folder has to be vendor/bin, at the start or deeper in the path. A plain bin/ is not
    // taken off.
    EXPECT_EQ(reg::normalize_php_tool_command("bin/phpunit"), "bin/phpunit");
    auto p = reg::parse_golangci_run_parts("golangci-lint --color always run ./...");
    ASSERT_TRUE(p);
    // The options before "run" are returned apart from the rest, and "always" is kept with --color
    // as its value instead of being taken for the subcommand.
    EXPECT_EQ(p->first, "--color always");
    EXPECT_EQ(p->second, "run ./...");
    // After "--" the word "run" is no longer a subcommand, so there is nothing to split. The same
    // goes for a line with another subcommand.
    EXPECT_FALSE(reg::parse_golangci_run_parts("golangci-lint -- run"));
    EXPECT_FALSE(reg::parse_golangci_run_parts("golangci-lint linters"));
}

TEST(Rewrite, Table)
{
    // In a chain the parts are judged one by one: "cd src && go test" keeps the cd and changes the
    // second part. If no part changes, the result is empty, as for "echo a;echo b". A line that
    // already starts with condense comes back as itself and not as empty. In a pipe just the last
    // command can change, and not when it is a grep that reads its patterns from a file with -f.
    // Here-documents, arithmetic expansion and "|&" refuse the whole line.
    struct Case {
        const char* line;
        std::optional<std::string> out;
    } cases[] = {
        {"go test && git status", "condense go test && condense git status"},
        {"cd src && go test", "cd src && condense go test"},
        {"echo a;echo b", std::nullopt},
        {"go test; ls", "condense go test; condense ls"},
        {"go test 2>&1", "condense go test 2>&1"},
        {"golangci-lint run ./... 2>&1", "condense golangci-lint run ./..."},
        {"LOG_LEVEL=debug go build", "LOG_LEVEL=debug condense go build"},
        {"git log | grep fix", "git log | condense grep fix"},
        {"git log | head -5", std::nullopt},
        {"git log | grep -f pats.txt x", std::nullopt},
        {"git log | grep -rf pats.txt x", std::nullopt},
        {"go test |& grep x", std::nullopt},
        {"(cd a && make) | tee log", std::nullopt},
        {"echo $((1+2)) && go test", std::nullopt},
        {"cat <<EOF\nx\nEOF", std::nullopt},
        {"head -20 src/main.rs", "condense read src/main.rs --max-lines 20"},
        {"tail -n 5 log.txt", "condense read log.txt --tail-lines 5"},
        {"tail -f log.txt", std::nullopt},
        {"head -c 100 f", std::nullopt},
        {"head f", "condense read f"},
        {"cat -A f", std::nullopt},
        {"cat -n f", "condense read -n f"},
        {"uv run pytest -x", "uv run condense pytest -x"},
        {"noglob ls", "noglob condense ls"},
        {"noglob", std::nullopt},
        {"gh pr list --json number", std::nullopt},
        {"gh pr list", "condense gh pr list"},
        {"php vendor/bin/phpunit --filter X", "condense phpunit --filter X"},
        {"/usr/bin/git status", std::nullopt},
        {"./gradlew build", "condense gradlew build"},
        {"condense git status", "condense git status"},
        {"condense git status && go test", "condense git status && condense go test"},
        {"npx jest run --watch", "condense jest --watch"},
        {"npm exec lint", std::nullopt},
        {"npm run lint src", "condense lint src"},
        {"jq .foo data.json", "condense jq .foo data.json"},
        {"cmake ..", std::nullopt},
        {"make all", "condense make all"},
        {"go \\\n  test ./...", "condense go test ./..."},
        {"", std::nullopt},
    };
    // Compares optionals, so a refused line and a line returned unchanged count as different
    // results.
    for (const auto& c : cases)
        EXPECT_EQ(rw(c.line), c.out) << c.line;

    // Nine wrapper levels still rewrite; a tenth gives nothing.
    std::string nested = "go test";
    // Wrappers are peeled off one level at a time with a limit on the depth. The loop builds nine
    // levels, and the last check adds one more.
    for (int i = 0; i < 9; ++i)
        nested = "noglob " + nested;
    EXPECT_TRUE(rw(nested));
    EXPECT_FALSE(rw("noglob " + nested));
}

TEST(Rewrite, DisabledVariableIsReportedAndRefused)
{
    // Capturing has to begin before the call, because the notice is written while the line is
    // being rewritten.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rw("CONDENSE_DISABLED=1 go test"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[condense] CONDENSE_DISABLED=1 detected \u2014 skipping filter"), std::string::npos) << err;
}

TEST(Rewrite, ExcludesAndTransparentPrefixes)
{
    EXPECT_FALSE(rw("git status", {"git"}));
    // A plain exclusion matches whole words: "git" covers "git status" but not "gitk".
    EXPECT_FALSE(reg::is_excluded("gitk", reg::compile_exclude_patterns({"git"})));
    // An entry that starts with "^" is used as a regular expression, so it can exclude "go test"
    // and still let "go build" through.
    EXPECT_FALSE(rw("go test", {"^go\\s+test"}));
    EXPECT_TRUE(rw("go build", {"^go\\s+test"}));
    EXPECT_TRUE(rw("npm run x", {"  npx  "}));
    // The leading assignment is skipped before the exclusions are compared, so it cannot hide the
    // excluded "go".
    EXPECT_FALSE(rw("FOO=1 go test", {"go"}));

    testing::internal::CaptureStderr();
    // None of these three entries may exclude the command. The empty one and the bare "^" would
    // otherwise match every line and turn rewriting off altogether, so they are ignored with a
    // warning.
    EXPECT_TRUE(rw("go test", {"^(", "", "^"}));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("condense: warning: invalid exclude_commands pattern '^('"), std::string::npos) << err;
    EXPECT_NE(err.find("condense: warning: ignoring trivial exclude_commands pattern ''"), std::string::npos);
    EXPECT_NE(err.find("condense: warning: ignoring trivial exclude_commands pattern '^'"), std::string::npos);
    // A pattern that does not compile is still used, as literal text at the start of the command.
    // So "^(" excludes "^(x", caret included, and has no effect on "go test".
    auto pats = reg::compile_exclude_patterns({"^(", "("});
    EXPECT_TRUE(reg::is_excluded("^(x", pats));
    EXPECT_TRUE(reg::is_excluded("( x", pats));
    EXPECT_FALSE(reg::is_excluded("go test", pats));

    // A transparent prefix stays in front and the command behind it is rewritten. With nothing
    // behind it there is nothing to rewrite.
    EXPECT_EQ(rw("time go test", {}, {"time"}), "time condense go test");
    EXPECT_FALSE(rw("time", {}, {"time"}));
    // Entries are trimmed, empty ones dropped and duplicates merged: the two spellings of "sudo"
    // become one.
    EXPECT_EQ(reg::normalize_transparent_prefixes({"sudo", "  sudo ", "", "time", "nice -n 5"}),
              (std::vector<std::string>{"nice -n 5", "sudo", "time"}));
}

TEST(Rewrite, TomlFallbackSwitch)
{
    {
        // The inner block limits the override, so the variable is restored before the loop below
        // sets other values.
        condense_test::EnvVar off("CONDENSE_NO_TOML", "1");
        EXPECT_FALSE(rw("jq .foo data.json"));
    }
    // The switch works with exactly "1". Other values, even "true", leave the fallback on.
    for (const char* v : {"true", "0", ""}) {
        condense_test::EnvVar other("CONDENSE_NO_TOML", v);
        EXPECT_TRUE(rw("jq .foo data.json")) << v;
    }
    EXPECT_TRUE(pelunox::condense::toml_filter::is_condense_reserved_command("pipe"));
    EXPECT_FALSE(pelunox::condense::toml_filter::is_condense_reserved_command("Git"));
    // A folder in front of the program name does not prevent a match, but the name must match as a
    // whole word, so "liquibase-cli" is a different command.
    EXPECT_TRUE(pelunox::condense::toml_filter::command_matches_filter("tools/liquibase update"));
    EXPECT_FALSE(pelunox::condense::toml_filter::command_matches_filter("liquibase-cli x"));
}

TEST(Rewrite, FamiliesNameTheCondensedCommands)
{
    auto r = reg::rewrite_command_detail("cat a.txt && cargo test | grep x && jq . f", {}, {});
    ASSERT_TRUE(r);
    // One name per rewritten part, in the order of the line. The cargo command is missing because
    // it feeds a pipe, where just the final grep is rewritten; cat is listed under the name it is
    // rewritten to, "condense read".
    EXPECT_EQ(r->families, (std::vector<std::string>{"condense read", "condense grep", "condense jq"}));
}

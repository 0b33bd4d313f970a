/*
 * Checks how output of build and lint tools becomes a diagnostics report. Parsers are fed recorded
 * lines, the renderer gets diagnostics made by hand, and diag_check is run on temporary projects,
 * where the marker files in a folder decide which program is started. The last two tests run the
 * real go and cargo and are skipped where these are not installed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/text/hex.hpp"
#include "support/temp_dir.hpp"
#include "tools/diag.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {
namespace {

namespace sfs = std::filesystem;

// Asks the shell, whose command -v exits with 0 only when it finds the program.
bool on_path(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(DiagParsers, RecordedLines)
{
    using namespace diag;
    // Three lines give two diagnostics, as the summary in the middle has no file, line and column.
    // The code in brackets and the trailing \r stay out of the messages.
    auto c = parse_cargo("src/main.rs:10:5: error[E0308]: mismatched types\n"
                         "error: could not compile `x` due to previous error\n"
                         "src/lib.rs:2:9: warning: unused variable: `a`\r\n");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].message, "mismatched types");
    EXPECT_EQ(c[0].severity, "error");
    EXPECT_EQ(c[1].severity, "warning");
    EXPECT_EQ(c[1].message, "unused variable: `a`");

    // The second # line has the shape of a position after its mark, so it shows that comment lines
    // are dropped before any splitting.
    auto g = parse_govet("# example.com/m\n# a:1:2: x\n./main.go:7:2: fmt.Printf format %d has arg s of wrong type string\n");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].message, "fmt.Printf format %d has arg s of wrong type string");
    EXPECT_EQ(g[0].severity, "error");

    auto r = parse_ruff("app.py:3:1: E402 Module level import not at top of file\nFound 1 error.\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].severity, "warning");
    EXPECT_EQ(r[0].message, "E402 Module level import not at top of file");

    // The severity comes from the bracket at the end, which is then cut from the message; a line
    // without one counts as a warning.
    auto e = parse_eslint("/w/a.js:3:14: Missing semicolon. [Error/semi]\n/w/b.js:1:1: Plain note\n");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].severity, "error");
    EXPECT_EQ(e[0].message, "Missing semicolon.");
    EXPECT_EQ(e[1].severity, "warning");
    EXPECT_EQ(e[1].message, "Plain note");

    // A path that itself holds parentheses gives no diagnostic, hence one result from two lines.
    auto t = parse_tsc("src/a.ts(4,7): error TS2322: Type 'string' is not assignable to type 'number'.\n"
                       "src/(x)/b.ts(1,1): error TS1: y\n");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].message, "Type 'string' is not assignable to type 'number'.");
    EXPECT_EQ(t[0].line, 4u);
    EXPECT_EQ(t[0].col, 7u);

    // Splitting goes from the left, so the drive letter's colon leaves "\x.rs" where a line number
    // is needed. 4294967296 is 2^32, one more than 32 unsigned bits hold. Blanks and a plus sign
    // around numbers are accepted, and colons after the third stay in the message.
    EXPECT_FALSE(split_colon("C:\\x.rs:1:2: e"));
    EXPECT_FALSE(split_colon("a:-1:2: e"));
    EXPECT_FALSE(split_colon("a:4294967296:2: e"));
    EXPECT_TRUE(split_colon("a: +1 : 2 :rest: more"));
    EXPECT_EQ(std::get<3>(*split_colon("a:1:2: rest: more")), "rest: more");
    EXPECT_EQ(severity_of("  WARNINGS"), "warning");
    EXPECT_EQ(severity_of("note: x"), "error");
    EXPECT_EQ(strip_severity_prefix("E402 Module"), "E402 Module");
    EXPECT_EQ(hex_lower(""), "");
}

TEST(DiagReport, PathsLimitAndCounts)
{
    std::vector<diag::Diagnostic> found;
    for (int i = 0; i < 250; ++i)
        found.push_back({"././src/a.rs", 1, 2, "error", "m"});
    auto report = diag::render_report("cargo", found, "/proj");
    // The counts are taken after the cut, so 250 errors are reported as 200. The leading ./ parts
    // go before the root is put in front; below, an absolute path is left as it is.
    EXPECT_EQ(report.rfind("tool: cargo\nerrors: 200\nwarnings: 0\ntruncated: true\n/proj/src/a.rs:1:2 error \u2014 m\n", 0), 0u);
    // Exactly 200 is still within the limit, so no truncated line appears.
    found.resize(200);
    EXPECT_EQ(diag::render_report("cargo", found, "/proj").find("truncated"), std::string::npos);
    EXPECT_EQ(diag::render_report("ruff", {{"/abs/x.py", 3, 1, "warning", "W"}}, "/proj"),
              "tool: ruff\nerrors: 0\nwarnings: 1\n/abs/x.py:3:1 warning \u2014 W");
    EXPECT_EQ(diag::render_report("go vet", {}, "/proj"), "tool: go vet\nerrors: 0\nwarnings: 0\ndiagnostics: none");
}

TEST(DiagCheck, CheckerChoice)
{
    test::TempDir dir;
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
    EXPECT_EQ(t.diag_check(std::nullopt),
              "no recognized toolchain (Cargo.toml / tsconfig.json / go.mod / pyproject.toml / package.json)");
    // With both marker files present, Cargo.toml wins over tsconfig.json.
    test::write_text(dir.path() / "both/Cargo.toml", "");
    test::write_text(dir.path() / "both/tsconfig.json", "");
    EXPECT_EQ(diag::detect_checker(dir.path() / "both")->name, "cargo");
    test::write_text(dir.path() / "r/.ruff.toml", "");
    EXPECT_EQ(diag::detect_checker(dir.path() / "r")->name, "ruff");
    test::write_text(dir.path() / "e/package.json", "{}");
    EXPECT_EQ(diag::detect_checker(dir.path() / "e")->name, "eslint");
    // With no program to be found, the checker is still chosen from package.json and the failure
    // to start it comes back as text. Only the start is compared, since the reason in parentheses
    // depends on the system.
    test::ScopedEnv path("PATH", std::string("/nonexistent"));
    EXPECT_EQ(t.diag_check(std::string("e")).rfind("diag_check: cannot run `eslint` (", 0), 0u);
}

TEST(DiagCheck, RealGoVet)
{
    if (!on_path("go"))
        GTEST_SKIP() << "go is not installed";
    test::TempDir dir;
    test::write_text(dir.path() / "go.mod", "module example.com/m\n\ngo 1.19\n");
    test::write_text(dir.path() / "main.go",
        "package main\n\nimport \"fmt\"\n\nfunc main() {\n\ts := \"x\"\n\tfmt.Printf(\"%d\\n\", s)\n}\n");
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
    // Keeps go's build cache inside the folder that is removed with the test.
    test::ScopedEnv cache("GOCACHE", (dir.path() / ".cache").string());
    test::ScopedEnv flags("GOFLAGS", std::string("-mod=mod"));
    auto report = t.diag_check(std::string("  "));
    // A blank path means the workspace itself. The ./ stays in the expected string because joining
    // paths with / does not normalise them.
    EXPECT_EQ(report.rfind("tool: go vet\nerrors: 1\nwarnings: 0\n" + (dir.path() / "./main.go").string() + ":7:", 0),
              0u)
        << report;
}

TEST(DiagCheck, RealCargo)
{
    if (!on_path("cargo"))
        GTEST_SKIP() << "cargo is not installed";
    test::TempDir dir;
    test::write_text(dir.path() / "Cargo.toml", "[package]\nname = \"fx\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    test::write_text(dir.path() / "src/main.rs", "fn main() {\n    let x: i32 = \"a\";\n}\n");
    Tools t = Tools::make({dir.path(), std::nullopt}, nullptr, "s", "m");
    test::ScopedEnv offline("CARGO_NET_OFFLINE", std::string("true"));
    auto report = t.diag_check(std::nullopt);
    EXPECT_EQ(report.rfind("tool: cargo\nerrors: 1\n", 0), 0u) << report;
    // Column 18 is the opening quote of "a" on the second line of main.rs, counted from 1 with its
    // four leading spaces.
    EXPECT_NE(report.find((dir.path() / "./src/main.rs").string() + ":2:18 error \u2014 mismatched types"),
              std::string::npos)
        << report;
}

}  // namespace
}  // namespace pelunox::tools

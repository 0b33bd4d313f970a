// The ignore filter against git: a table of ignore files, paths and folder
// flags, each row checked with `git check-ignore`; the glob matcher; and
// which ignore files the loader reads.

#include <pwd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "agent-core/src/ignore.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using pelunox::test::GitRepo;

// Holds the ignore filter to git's own decisions. The table test writes each row's ignore files
// and path into a repository, loads the filter from disk and compares both its answer and git's
// with the row, so a wrong row shows up as well as a wrong filter. Other tests call the rule
// parser and the glob matcher directly, or check which files the loader reads and where the user's
// file is looked for. Order matters: a later matching rule overrides an earlier one, except below
// a folder that is itself excluded.
struct IgnoreCase {
    // May be empty, for a repository without ignore rules; the last entry's content names the row
    // in failure messages.
    std::vector<std::pair<std::string, std::string>> files;  // ignore file path -> content
    std::string path;
    // Rules that end in "/" match folders only, so the same path can give different answers by
    // this flag.
    bool folder;
    bool ignored;
};

TEST(IgnoreFilter, DecisionTableAgreesWithGit)
{
    const IgnoreCase cases[] = {
        {{{".gitignore", "build/\n"}}, "build", true, true},
        {{{".gitignore", "build/\n"}}, "a/build", true, true},
        {{{".gitignore", "build/\n"}}, "a/build/x.txt", false, true},
        {{{".gitignore", "build/\n"}}, "build", false, false},  // a file named like a folder rule
        {{{".gitignore", "/build\n"}}, "build", true, true},
        {{{".gitignore", "/build\n"}}, "build/x", false, true},
        {{{".gitignore", "/build\n"}}, "src/build", true, false},  // a leading "/" anchors
        {{{".gitignore", "src/build\n"}}, "src/build", true, true},
        {{{".gitignore", "src/build\n"}}, "src/build/x", false, true},
        {{{".gitignore", "src/build\n"}}, "lib/src/build", true, false},
        {{{".gitignore", "*.log\n"}}, "a.log", false, true},
        {{{".gitignore", "*.log\n"}}, "x/y/a.log", false, true},
        {{{".gitignore", "logs/*.log\n"}}, "logs/a.log", false, true},
        {{{".gitignore", "logs/*.log\n"}}, "logs/x/a.log", false, false},  // "*" stops at "/"
        {{{".gitignore", "*.log\n!keep.log\n"}}, "keep.log", false, false},
        {{{".gitignore", "!keep.log\n*.log\n"}}, "keep.log", false, true},
        {{{".gitignore", "# x\n   \n!\n/\n"}}, "x", false, false},
        {{{".gitignore", "\\#x\n\\!y\n"}}, "#x", false, true},
        {{{".gitignore", "\\#x\n\\!y\n"}}, "!y", false, true},
        {{{".gitignore", "a[bc]d\n"}}, "acd", false, true},
        {{{".gitignore", "a[!b]d\n"}}, "acd", false, true},
        {{{".gitignore", "a[!b]d\n"}}, "abd", false, false},
        {{{".gitignore", "[[:digit:]]x\n"}}, "5x", false, true},
        {{{".gitignore", "foo \r\n"}}, "foo", false, true},     // trailing blanks go
        {{{".gitignore", "foo\\ \n"}}, "foo ", false, true},   // unless quoted
        {{{".gitignore", "  foo\n"}}, "foo", false, false},     // leading ones stay
        {{{".gitignore", "**/foo\n"}}, "a/b/foo", false, true},
        {{{".gitignore", "**/foo\n"}}, "foo", false, true},
        {{{".gitignore", "a/**/b\n"}}, "a/b", false, true},
        {{{".gitignore", "a/**/b\n"}}, "a/x/y/b", false, true},
        {{{".gitignore", "abc/**\n"}}, "abc/x/y", false, true},
        {{{".gitignore", "abc/**\n"}}, "abc", true, false},
        {{{".gitignore", "a**b\n"}}, "a/b", true, false},  // "**" inside a name is a plain "*"
        {{{".gitignore", "build/\n!build/keep\n"}}, "build/keep", false, true},  // a folder's exclusion holds
        {{{".gitignore", "build/*\n!build/keep\n"}}, "build/keep", false, false},
        {{{"sub/.gitignore", "build\n"}}, "sub/build", true, true},
        {{{"sub/.gitignore", "build\n"}}, "sub/build/x", false, true},
        {{{"sub/.gitignore", "build\n"}}, "sub/a/build", true, true},
        {{{"sub/.gitignore", "build\n"}}, "build", true, false},
        {{{"sub/.gitignore", "/top\n"}}, "sub/top", false, true},
        {{{"sub/.gitignore", "/top\n"}}, "sub/x/top", false, false},
        {{{"sub/.gitignore", "doc/*.txt\n"}}, "sub/doc/a.txt", false, true},
        {{{"sub/.gitignore", "doc/*.txt\n"}}, "sub/doc/x/a.txt", false, false},
        {{{"sub/.gitignore", "doc/*.txt\n"}}, "sub/x/doc/a.txt", false, false},
        {{{"sub/.gitignore", "out/\n"}}, "sub/a/out", true, true},
        {{{"sub/.gitignore", "out/\n"}}, "sub/a/out", false, false},
        {{{"sub/.gitignore", "**/gen\n"}}, "sub/a/b/gen", false, true},
        {{{"sub/.gitignore", "*.tmp\n"}}, "sub/a/b.tmp", false, true},
        {{{".gitignore", "*.tmp\n"}, {"sub/.gitignore", "!keep.tmp\n"}}, "sub/keep.tmp", false, false},
        {{{".gitignore", "*.txt\n"}, {"sub/.gitignore", "!*.txt\n"}}, "sub/x/a.txt", false, false},
        {{{".gitignore", "*.txt\n"}, {"sub/.gitignore", "!*.txt\n"}}, "a.txt", false, true},
        {{{".git/info/exclude", "secret\n"}}, "d/secret", false, true},
        {{}, "anything", false, false},
    };
    for (const IgnoreCase& c : cases) {
        // A new repository for each row keeps one row's rules from deciding the next.
        GitRepo git;
        for (const auto& [file, content] : c.files)
            git.write(file, content);
        std::filesystem::path target = git.path() / c.path;
        // Git is not told whether the path is a folder and looks on disk, so the path must exist
        // in the right form. Writing a file inside it creates the folder.
        if (c.folder)
            git.write(c.path + "/placeholder", "");
        else
            git.write(c.path, "");
        IgnoreFilter filter = IgnoreFilter::load(git.path(), git.path() / ".git");
        std::string label = c.files.empty() ? c.path : c.files.back().second + " / " + c.path;
        EXPECT_EQ(filter.is_ignored(c.path, c.folder), c.ignored) << label;
        // check-ignore exits with 0 when the path is ignored and 1 when it is not. --no-index
        // leaves the index out of the decision, which would otherwise keep tracked files from
        // being reported.
        bool git_ignores = git.run({"check-ignore", "-q", "--no-index", c.path}).status == 0;
        EXPECT_EQ(git_ignores, c.ignored) << "git disagrees: " << label;
    }
}

TEST(IgnoreFilter, ParsesRulesIntoPatterns)
{
    std::vector<IgnorePattern> got;
    IgnoreFilter::extend_from_bytes_with_prefix(got, "!/a/\n\\#b\nc/d\n//\n!\n\xff.x\n", "sub");
    // The three flags are negated, folder only and anchored. "!/a/" sets all of them and keeps
    // just "a"; "c/d" is anchored by its inner "/". The lines "//" and "!" leave no name and give
    // no pattern, and the byte 0xFF, which is not valid UTF-8, becomes U+FFFD, written here as its
    // three bytes.
    const std::vector<IgnorePattern> want = {
        {"a", true, true, true, "sub"},
        {"#b", false, false, false, "sub"},
        {"c/d", false, false, true, "sub"},
        {"\xef\xbf\xbd.x", false, false, false, "sub"},
    };
    EXPECT_EQ(got, want);
    // The parser appends to the list, so the earlier patterns have to be cleared first.
    got.clear();
    IgnoreFilter::extend_from_bytes_with_prefix(got, "/top\nany\n", "");
    EXPECT_EQ(got, (std::vector<IgnorePattern>{{"top", false, false, true, ""}, {"any", false, false, false, ""}}));
}

TEST(IgnoreFilter, GlobTable)
{
    struct Case {
        std::string glob, text;
        bool match;
    };
    const Case cases[] = {
        {"a[bc]d", "abd", true},   {"a[bc]d", "acd", true},     {"a[!b]d", "abd", false},
        {"a[^b]d", "acd", true},   {"[a-c]x", "bx", true},      {"[a-c]x", "dx", false},
        {"[-a]x", "-x", true},     {"[a-]x", "-x", true},       {"a[b", "a[b", false},
        {"[ab]", "[ab]", false},   {"[]]", "]", true},          {"[!]]", "x", true},
        {"[[:alpha:]]", "q", true}, {"[[:alpha:]]", "1", false}, {"a[/]b", "a/b", false},
        {"", "", true},            {"**", "", true},            {"**", "a/b/c", true},
        {"a*", "a/b/c", false},    {"a?c", "a/c", false},       {"*.c", "x.h", false},
        {"a*b*c", "aXbYbZc", true}, {"a*b", "aXbY", false},     {"\\*", "*", true},
        {"\\*", "x", false},       {"*", "*", true},            {"A", "a", false},
        {"a/**/b", "a/b", true},   {"a/**/b", "a/x/y/b", true}, {"a/**", "a", false},
        {"**/b", "x/y/b", true},   {"a**b", "a/b", false},      {"*/b", "x/y/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IgnoreFilter::glob_match(c.glob, c.text), c.match) << c.glob << " ~ " << c.text;
}

TEST(IgnoreFilter, ManyDoubleStarsOnAPathTheyMissEndAtOnce)
{
    // Each "**/" may match no folder or any run of them: tried without
    // remembering what already failed, 30 of them against a path of 60
    // folders take longer than any test's limit.
    std::string rule;
    for (int i = 0; i < 30; ++i)
        rule += "**/";
    rule += "never";
    std::string path;
    for (int i = 0; i < 60; ++i)
        path += "d/";
    // The last name differs, so every way of sharing 60 folders among 30 stars fails, and there
    // are more than 10^23 of them.
    EXPECT_FALSE(IgnoreFilter::glob_match(rule, path + "file"));
    EXPECT_TRUE(IgnoreFilter::glob_match(rule, path + "never"));
    EXPECT_TRUE(IgnoreFilter::glob_match("a/**/b/**/c", "a/x/b/y/z/c"));
    // Both names occur, but "c" comes before "b"; the parts must match in order.
    EXPECT_FALSE(IgnoreFilter::glob_match("a/**/b/**/c", "a/x/c/y/b"));
}

TEST(IgnoreFilter, LoaderReadsTheIgnoreFilesGitReads)
{
    GitRepo git;
    git.write(".gitignore", "hidden/\n");
    git.write("hidden/.gitignore", "!*.a\n");          // inside an excluded folder: not read
    git.write(".git/info/exclude", "pruned/\n");
    git.write("pruned/.gitignore", "*.b\n");           // the same for info/exclude
    git.write("open/.gitignore", "*.a\n");             // read, bound to its folder
    git.write("open/deeper/.gitignore", "!keep.a\n");  // read after its parent's
    git.write("nested/.git/.gitignore", "*.c\n");      // inside a ".git" folder: never read
    git.write("elsewhere/rules", "*.d\n");
    std::filesystem::create_directories(git.path() / "linked");
    // An ignore file that is a link is not followed: "*.d" is absent from the expected patterns.
    // The target is relative to the link's own folder.
    std::filesystem::create_symlink("../elsewhere/rules", git.path() / "linked/.gitignore");
    GitRepo inner;
    inner.commit("inner", {{".gitignore", "*.e\n"}});
    git.git({"clone", "-q", inner.path().string(), "embedded"});  // a repository of its own: not read
    IgnoreFilter filter = IgnoreFilter::load(git.path(), git.path() / ".git");
    // Patterns stand in the order they are applied: info/exclude, the root file, then deeper
    // folders, so the deeper rule wins. "open/deeper/keep.a" is first ignored by "*.a" and then
    // taken back by "keep.a", whose first flag marks it as negated.
    const std::vector<IgnorePattern> want = {
        {"pruned", false, true, false, ""},
        {"hidden", false, true, false, ""},
        {"*.a", false, false, false, "open"},
        {"keep.a", true, false, false, "open/deeper"},
    };
    EXPECT_EQ(filter.patterns(), want);
    // These files do not exist yet; the filter decides from the path and the folder flag alone.
    EXPECT_TRUE(filter.is_ignored("hidden/x.a", false));
    EXPECT_TRUE(filter.is_ignored("open/x.a", false));
    EXPECT_FALSE(filter.is_ignored("open/deeper/keep.a", false));
    // "other.a" lies beside "keep.a" but is not named by the negated rule, so the rule from "open"
    // still ignores it.
    for (const char* path : {"hidden/x.a", "open/x.a", "open/deeper/keep.a", "open/deeper/other.a"}) {
        git.write(path, "");
        bool git_ignores = git.run({"check-ignore", "-q", "--no-index", path}).status == 0;
        EXPECT_EQ(filter.is_ignored(path, false), git_ignores) << path;
    }
}

// Where the user's ignore file is looked for: the configured name with "~"
// and "~user" expanded, a relative one below the working folder, else git's
// default under $XDG_CONFIG_HOME or ~/.config; none without a home to name.
TEST(IgnoreFilter, TheUsersIgnoreFileIsNamedAsGitNamesIt)
{
    // Root's home differs between systems, so the expected path is built from the password
    // database. The record lives in static storage that a later lookup may overwrite, hence the
    // copy of its folder below.
    struct passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string root_home = root->pw_dir;
    struct Row {
        // An unset value and an empty one are separate inputs: nullopt removes the variable, ""
        // sets it to nothing.
        std::optional<std::string> configured, home, xdg;
        std::optional<std::string> want;
    };
    // An empty configured name counts as unset and leads to the default, and an empty
    // XDG_CONFIG_HOME leads to ~/.config. A "~" that cannot be expanded gives no file at all
    // instead of the default, even when XDG_CONFIG_HOME is set.
    const Row rows[] = {
        {"/etc/my-ignore", "/h", "/x", "/etc/my-ignore"},
        {"~/ignores/mine", "/h", "/x", "/h/ignores/mine"},
        {"~", "/h", "/x", "/h"},
        {"~root/ignore", "/h", "/x", root_home + "/ignore"},
        {"~no-such-user-here/ignore", "/h", "/x", std::nullopt},
        {"~/ignore", std::nullopt, "/x", std::nullopt},
        {"rules/ignore", "/h", "/x", "/work-folder/rules/ignore"},
        {std::nullopt, "/h", "/x", "/x/git/ignore"},
        {"", "/h", "/x", "/x/git/ignore"},
        {std::nullopt, "/h", std::nullopt, "/h/.config/git/ignore"},
        {std::nullopt, "/h", "", "/h/.config/git/ignore"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    const char* was_home = std::getenv("HOME");
    const char* was_xdg = std::getenv("XDG_CONFIG_HOME");
    // getenv returns a pointer into the environment, which the setenv calls below may invalidate,
    // so the values are copied before the first change.
    const std::optional<std::string> saved_home = was_home ? std::optional<std::string>(was_home) : std::nullopt;
    const std::optional<std::string> saved_xdg = was_xdg ? std::optional<std::string>(was_xdg) : std::nullopt;
    auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    // The environment belongs to the whole process. The loop checks with EXPECT, because an ASSERT
    // would return before the two calls at the end that put the variables back.
    for (const Row& row : rows) {
        set("HOME", row.home);
        set("XDG_CONFIG_HOME", row.xdg);
        // The answer is a name only; the folders in these rows need not exist.
        const auto got = IgnoreFilter::user_file(row.configured, "/work-folder");
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, row.want)
            << row.configured.value_or("(unset)");
    }
    set("HOME", saved_home);
    set("XDG_CONFIG_HOME", saved_xdg);
}

}  // namespace
}  // namespace pelunox::agent_core::test

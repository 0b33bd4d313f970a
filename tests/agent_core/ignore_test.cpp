// The ignore filter's dialect: a table of ignore files, paths and folder
// flags, checked against `git check-ignore` on every row where the dialect
// and git agree; the glob matcher; and which ignore files the loader reads.

#include <filesystem>

#include "agent-core/src/ignore.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using pelunox::test::GitRepo;

struct IgnoreCase {
    std::vector<std::pair<std::string, std::string>> files;  // ignore file path -> content
    std::string path;
    bool folder;
    bool ignored;
    bool git_agrees;  // false: the dialect differs from git on purpose
};

TEST(IgnoreFilter, DecisionTableAgreesWithGitWhereTheDialectsAgree)
{
    const IgnoreCase cases[] = {
        {{{".gitignore", "build/\n"}}, "build", true, true, true},
        {{{".gitignore", "build/\n"}}, "a/build", true, true, true},
        {{{".gitignore", "build/\n"}}, "a/build/x.txt", false, true, true},
        {{{".gitignore", "build/\n"}}, "build", false, true, false},  // a file named like a folder rule
        {{{".gitignore", "/build\n"}}, "build", true, true, true},
        {{{".gitignore", "/build\n"}}, "build/x", false, true, true},
        {{{".gitignore", "/build\n"}}, "src/build", true, false, true},  // a leading "/" anchors
        {{{".gitignore", "src/build\n"}}, "src/build", true, true, true},
        {{{".gitignore", "src/build\n"}}, "src/build/x", false, true, true},
        {{{".gitignore", "src/build\n"}}, "lib/src/build", true, false, true},
        {{{".gitignore", "*.log\n"}}, "a.log", false, true, true},
        {{{".gitignore", "*.log\n"}}, "x/y/a.log", false, true, true},
        {{{".gitignore", "logs/*.log\n"}}, "logs/a.log", false, true, true},
        {{{".gitignore", "logs/*.log\n"}}, "logs/x/a.log", false, true, false},  // "*" crosses "/"
        {{{".gitignore", "*.log\n!keep.log\n"}}, "keep.log", false, false, true},
        {{{".gitignore", "!keep.log\n*.log\n"}}, "keep.log", false, true, true},
        {{{".gitignore", "# x\n   \n!\n/\n"}}, "x", false, false, true},
        {{{".gitignore", "\\#x\n\\!y\n"}}, "#x", false, true, true},
        {{{".gitignore", "\\#x\n\\!y\n"}}, "!y", false, true, true},
        {{{".gitignore", "a[bc]d\n"}}, "acd", false, true, true},
        {{{".gitignore", "a[!b]d\n"}}, "acd", false, true, true},
        {{{".gitignore", "a[!b]d\n"}}, "abd", false, false, true},
        {{{".gitignore", "  foo \r\n"}}, "foo", false, true, false},  // blanks trimmed at both ends
        {{{"sub/.gitignore", "build\n"}}, "sub/build", true, true, true},
        {{{"sub/.gitignore", "build\n"}}, "sub/build/x", false, true, true},
        {{{"sub/.gitignore", "build\n"}}, "sub/a/build", true, false, false},  // bound to its folder
        {{{"sub/.gitignore", "*.tmp\n"}}, "sub/a/b.tmp", false, true, true},
        {{{".gitignore", "*.tmp\n"}, {"sub/.gitignore", "!keep.tmp\n"}}, "sub/keep.tmp", false, false, true},
        {{{".git/info/exclude", "secret\n"}}, "d/secret", false, true, true},
        {{}, "anything", false, false, true},
    };
    for (const IgnoreCase& c : cases) {
        GitRepo git;
        for (const auto& [file, content] : c.files)
            git.write(file, content);
        std::filesystem::path target = git.path() / c.path;
        if (c.folder)
            git.write(c.path + "/placeholder", "");
        else
            git.write(c.path, "");
        IgnoreFilter filter = IgnoreFilter::load(git.path(), git.path() / ".git");
        std::string label = c.files.empty() ? c.path : c.files.back().second + " / " + c.path;
        EXPECT_EQ(filter.is_ignored(c.path, c.folder), c.ignored) << label;
        bool git_ignores = git.run({"check-ignore", "-q", "--no-index", c.path}).status == 0;
        if (c.git_agrees)
            EXPECT_EQ(git_ignores, c.ignored) << "git disagrees: " << label;
        else
            EXPECT_NE(git_ignores, c.ignored) << "git now agrees: " << label;
    }
}

TEST(IgnoreFilter, ParsesRulesIntoPatterns)
{
    std::vector<IgnorePattern> got;
    IgnoreFilter::extend_from_bytes_with_prefix(got, "!/a/\n\\#b\nc/d\n//\n!\n\xff.x\n", "sub");
    const std::vector<IgnorePattern> want = {
        {"sub/a", true, true, true},
        {"sub/#b", false, false, true},
        {"sub/c/d", false, false, true},
        {"sub/\xef\xbf\xbd.x", false, false, true},
    };
    EXPECT_EQ(got, want);
    got.clear();
    IgnoreFilter::extend_from_bytes_with_prefix(got, "/top\nany\n", "");
    EXPECT_EQ(got, (std::vector<IgnorePattern>{{"top", false, false, true}, {"any", false, false, false}}));
}

TEST(IgnoreFilter, GlobTable)
{
    struct Case {
        std::string glob, text;
        bool match;
    };
    const Case cases[] = {
        {"a[bc]d", "abd", true},  {"a[bc]d", "acd", true},   {"a[!b]d", "abd", false},
        {"a[^b]d", "acd", true},  {"[a-c]x", "bx", true},    {"[a-c]x", "dx", false},
        {"[-a]x", "-x", true},    {"[a-]x", "-x", true},     {"a[b", "a[b", true},
        {"[ab]", "[ab]", true},   {"[]", "[]", true},        {"[!]", "x", true},
        {"", "", true},           {"**", "", true},          {"a*", "a/b/c", true},
        {"a?c", "a/c", true},     {"*.c", "x.h", false},     {"a*b*c", "aXbYbZc", true},
        {"a*b", "aXbY", false},   {"\\*", "*", false},       {"\\*", "\\x", true},
        {"*", "*", true},         {"A", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IgnoreFilter::glob_match(c.glob, c.text), c.match) << c.glob << " ~ " << c.text;
}

TEST(IgnoreFilter, LoaderReadsIgnoreFilesOnlyWhereInfoExcludeAllows)
{
    GitRepo git;
    git.write(".gitignore", "hidden/\n");
    git.write("hidden/.gitignore", "*.a\n");          // only a .gitignore excludes the folder: read
    git.write(".git/info/exclude", "pruned/\n");
    git.write("pruned/.gitignore", "*.b\n");          // info/exclude excludes the folder: not read
    git.write("nested/.git/.gitignore", "*.c\n");     // inside a ".git" folder: never read
    git.write("elsewhere/rules", "*.d\n");
    std::filesystem::create_directories(git.path() / "linked");
    std::filesystem::create_symlink("../elsewhere/rules", git.path() / "linked/.gitignore");
    IgnoreFilter filter = IgnoreFilter::load(git.path(), git.path() / ".git");
    // Neither pruned/.gitignore, nor the one inside a ".git" folder, nor the
    // linked one is read.
    const std::vector<IgnorePattern> want = {
        {"pruned", false, true, false},
        {"hidden", false, true, false},
        {"hidden/*.a", false, false, true},
    };
    EXPECT_EQ(filter.patterns(), want);
    EXPECT_TRUE(filter.is_ignored("hidden/x.a", false));
}

}  // namespace
}  // namespace pelunox::agent_core::test

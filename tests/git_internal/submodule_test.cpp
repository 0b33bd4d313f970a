// A superproject with a submodule, made with git: status says what git's
// says, checkpoints and branch switches keep the gitlink and the
// submodule's own files.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "git_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/status.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

struct Superproject {
    GitRepo lib, repo;
    std::string lib_head;

    Superproject()
    {
        lib_head = lib.commit("lib", {{"lib.c", "int f;\n"}});
        repo.commit("top", {{"top.txt", "top\n"}});
        repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.path().string(), "vendor/lib"});
        repo.git({"commit", "-qm", "with a submodule"});
    }
    std::string root() const { return repo.path().string(); }
    std::string in_lib(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-C", (repo.path() / "vendor/lib").string()});
        return repo.git(args);
    }
};

// Our status against git's porcelain, a nested repository's "dir/" written
// without its slash as ours is; a submodule whose own files changed also
// carries the words git's long status puts in brackets after it.
void expect_status_like_git(const Superproject& s)
{
    std::vector<std::string> git = porcelain_lines(s.repo);
    for (std::string& line : git)
        if (line.ends_with('/'))
            line.pop_back();
    Json ours = git_status(s.root());
    EXPECT_EQ(status_lines(ours), git);

    std::map<std::string, std::string> git_notes;  // "\tmodified:   vendor/lib (new commits)"
    std::istringstream long_form(s.repo.git({"status"}));
    for (std::string line; std::getline(long_form, line);) {
        size_t open = line.find(" ("), colon = line.find(":   ");
        if (line.starts_with("\tmodified:") && open != std::string::npos && line.ends_with(')'))
            git_notes[line.substr(colon + 4, open - colon - 4)] = line.substr(open + 2, line.size() - open - 3);
    }
    std::map<std::string, std::string> our_notes;
    for (const auto& e : ours["status"])
        if (e.contains("submodule"))
            our_notes[e["rel"].get<std::string>()] = e["submodule"].get<std::string>();
    EXPECT_EQ(our_notes, git_notes);
}

TEST(GitSubmodules, StatusSaysWhatGitSays)
{
    Superproject s;
    const std::vector<std::pair<std::string, std::function<void(const Superproject&)>>> steps = {
        {"clean", [](const Superproject&) {}},
        {"an untracked file inside", [](const Superproject& s) { s.repo.write("vendor/lib/scratch.txt", "s\n"); }},
        {"a file edited inside", [](const Superproject& s) { s.repo.write("vendor/lib/lib.c", "int g;\n"); }},
        {"a new commit inside", [](const Superproject& s) { s.in_lib({"commit", "-qam", "moved"}); }},
        {"a staged edit inside",
         [](const Superproject& s) {
             s.repo.write("vendor/lib/lib.c", "int h;\n");
             s.in_lib({"add", "lib.c"});
         }},
        {"an embedded repository",
         [](const Superproject& s) { s.repo.git({"clone", "-q", s.lib.path().string(), "other"}); }},
        {"a nested repository without commits",
         [](const Superproject& s) {
             s.repo.git({"init", "-q", "fresh"});
             s.repo.write("fresh/draft.txt", "d\n");
         }},
        {"an ignored one", [](const Superproject& s) {
             s.repo.write(".gitignore", "ignored/\n");
             s.repo.git({"init", "-q", "ignored"});
         }},
        {"a top-level edit", [](const Superproject& s) { s.repo.write("top.txt", "edited\n"); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step(s);
        expect_status_like_git(s);
    }
}

// The folder diff's entry for the submodule, step after step, is git's
// `diff HEAD` one but for the abbreviated ids: a tracked file changed
// inside marks the working side "-dirty" (an entry of its own while the
// commit is the recorded one), a file git does not track inside marks
// nothing; its files are git's `--name-only`.
TEST(GitSubmodules, FolderDiffMarksChangesInsideAsGitDoes)
{
    Superproject s;
    const std::vector<std::pair<std::string, std::function<void(const Superproject&)>>> steps = {
        {"clean", [](const Superproject&) {}},
        {"an untracked file inside", [](const Superproject& s) { s.repo.write("vendor/lib/scratch.txt", "s\n"); }},
        {"a file edited inside", [](const Superproject& s) { s.repo.write("vendor/lib/lib.c", "int g;\n"); }},
        {"the edit staged inside",
         [](const Superproject& s) {
             s.in_lib({"add", "lib.c"});
         }},
        {"a new commit inside, an edit left",
         [](const Superproject& s) {
             s.in_lib({"commit", "-qm", "moved"});
             s.repo.write("vendor/lib/lib.c", "int h;\n");
         }},
        {"the edit committed too",
         [](const Superproject& s) {
             s.in_lib({"commit", "-qam", "again"});
         }},
    };
    auto without_index_lines = [](const std::string& text) {
        std::string out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with("index ") && !line.empty())
                out += line + "\n";
        return out;
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step(s);
        const Json ours = git_diff(s.root(), "");
        const std::string text = ours["diff"].get<std::string>();
        std::string entry;
        if (size_t at = text.find("diff --git a/vendor/lib b/vendor/lib\n"); at != std::string::npos)
            entry = text.substr(at, text.find("\ndiff --git ", at) - at);
        EXPECT_EQ(without_index_lines(entry), without_index_lines(s.repo.git({"diff", "HEAD", "--", "vendor/lib"})));
        std::vector<std::string> listed, theirs;
        for (const auto& f : ours["files"])
            listed.push_back(f.get<std::string>());
        std::istringstream names(s.repo.git({"diff", "HEAD", "--name-only"}));
        for (std::string line; std::getline(names, line);)
            theirs.push_back(line);
        EXPECT_EQ(listed, theirs);
    }
}

// A repository without commits is never committed: git refuses to add it,
// so a checkpoint leaves it out and its files stay where they are.
TEST(GitSubmodules, CheckpointLeavesARepositoryWithoutCommitsOut)
{
    GitRepo repo;
    repo.commit("first", {{"a.txt", "a\n"}});
    repo.git({"init", "-q", "fresh"});
    repo.write("fresh/draft.txt", "d\n");
    repo.write("b.txt", "b\n");
    auto made = commit_all(repo.path().string(), "checkpoint");
    ASSERT_TRUE(made && made->has_value()) << (made ? "nothing" : made.error().message());
    EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", **made}), ".gitignore\na.txt\nb.txt\n");  // the checkpoint's own ignore file
    EXPECT_EQ(test::read_text(repo.path() / "fresh/draft.txt"), "d\n");
    EXPECT_EQ(repo.fsck(), "");
}

TEST(GitSubmodules, CheckpointsAndSwitchesKeepTheGitlink)
{
    Superproject s;
    s.repo.git({"branch", "plain", "HEAD~1"});  // before the submodule came
    const std::string user_main = s.repo.rev("main");
    s.repo.write("vendor/lib/scratch.txt", "the user's, inside the submodule\n");

    auto made = commit_all(s.root(), "checkpoint");
    ASSERT_TRUE(made && made->has_value()) << (made ? "nothing" : made.error().message());
    EXPECT_EQ(s.repo.git_line({"ls-tree", **made, "vendor/lib"}), "160000 commit " + s.lib_head + "\tvendor/lib");
    EXPECT_EQ(s.repo.git({"ls-tree", "-r", "--name-only", **made}), ".gitignore\n.gitmodules\ntop.txt\nvendor/lib\n");

    // To a branch without the submodule and back: its folder and files stay.
    for (const char* branch : {"plain", "main"}) {
        SCOPED_TRACE(branch);
        Json switched = git_checkout(s.root(), branch, false, {});
        ASSERT_EQ(switched["ok"], true) << switched.dump();
        EXPECT_EQ(test::read_text(s.repo.path() / "vendor/lib/lib.c"), "int f;\n");
        EXPECT_EQ(test::read_text(s.repo.path() / "vendor/lib/scratch.txt"), "the user's, inside the submodule\n");
        EXPECT_EQ(s.in_lib({"rev-parse", "HEAD"}), s.lib_head + "\n");
    }
    // "main" is now the agent's branch holding the checkpoint: HEAD stands
    // there, the user's main where it was.
    EXPECT_EQ(s.repo.rev("HEAD"), **made);
    EXPECT_EQ(s.repo.rev("main"), user_main);
    expect_status_like_git(s);
    EXPECT_EQ(s.repo.fsck(), "");
    EXPECT_EQ(s.repo.run({"fsck", "--full"}).status, 0);
}

}  // namespace
}  // namespace pelunox::git_internal::testing

// Every operation that writes, run on a repository made with git that holds
// the user's uncommitted work: afterwards `git fsck --full` is clean, git's
// own status equals ours and shows nothing staged behind the user's back,
// the user's branches stand where they stood, and no uncommitted change or
// untracked file is gone.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "agent-core/src/repo.hpp"
#include "agent-core/src/workspace.hpp"
#include "git_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/stash.hpp"
#include "git_internal/status.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
namespace ac = agent_core;
using test::GitRepo;

// main: first (a, keep, sub/b, .gitignore) then second (a changed); side
// forks from first with its own file.
struct History {
    GitRepo repo;
    std::string first, second, side;

    History()
    {
        first = repo.commit("first", {{"a.txt", "1\n"}, {"keep.txt", "k\n"}, {"sub/b.txt", "b\n"},
                                      {".gitignore", "*.log\nbuild/\n"}});
        repo.git({"checkout", "-qb", "side"});
        side = repo.commit("side", {{"side.txt", "s\n"}, {"a.txt", "side\n"}});
        repo.git({"checkout", "-q", "main"});
        second = repo.commit("second", {{"a.txt", "2\n"}});
    }
    std::string root() const { return repo.path().string(); }
};

std::string user_branches(const GitRepo& repo)
{
    return repo.git({"for-each-ref", "refs/heads", "--format=%(refname) %(objectname)"});
}

std::map<std::string, std::string> contents(const GitRepo& repo, const std::vector<std::string>& files)
{
    std::map<std::string, std::string> out;
    for (const std::string& f : files)
        out[f] = fs::exists(repo.path() / f) ? test::read_text(repo.path() / f) : "<gone>";
    return out;
}

struct WriteCase {
    std::string name;
    // The user's work on disk: written before, looked for after.
    std::vector<std::pair<std::string, std::string>> work;
    std::function<bool(const History&)> operation;  // whether it reports success
    bool succeeds;
};

TEST(GitSafety, WritingOperationsKeepTheRepositoryAndTheUsersWork)
{
    const std::vector<std::pair<std::string, std::string>> untracked = {
        {"notes.txt", "untracked\n"}, {"x.log", "ignored\n"}, {"build/out.o", "ignored\n"}};
    auto with_edit = untracked;
    with_edit.emplace_back("keep.txt", "edited\n");
    auto with_a_edit = untracked;
    with_a_edit.emplace_back("a.txt", "edited\n");

    auto commit_on_main = [](const History& h, std::vector<ac::tree::DiffSpec> specs) {
        auto repo = ac::AgentRepo::discover(h.repo.path());
        return repo && ac::workspace::commit_worktree_to_branch(*repo, "main", "agent commit", std::move(specs));
    };
    const std::vector<WriteCase> cases = {
        {"checkpoint", with_edit, [](const History& h) { return commit_all(h.root(), "checkpoint").has_value(); },
         true},
        {"commit", with_edit, [&](const History& h) { return commit_on_main(h, {}); }, true},
        {"commit of paths", with_edit,
         [&](const History& h) { return commit_on_main(h, {ac::tree::DiffSpec{"keep.txt", {}, {}}}); }, true},
        {"checkout there and back", untracked,
         [](const History& h) {
             return git_checkout(h.root(), "side", false, {})["ok"] == true &&
                    git_checkout(h.root(), "main", false, {})["ok"] == true;
         },
         true},
        // keep.txt is the same on both branches: the edit is carried, as
        // git carries it; a.txt differs, so its edit refuses the checkout.
        {"checkout carrying an edit", with_edit,
         [](const History& h) { return git_checkout(h.root(), "side", false, {})["ok"] == true; }, true},
        {"checkout over a conflicting edit", with_a_edit,
         [](const History& h) { return git_checkout(h.root(), "side", false, {})["ok"] == true; }, false},
        {"stash and pop", with_edit,
         [](const History& h) {
             return git_stash(h.root(), "push", "wip")["ok"] == true && git_stash(h.root(), "pop", {})["ok"] == true;
         },
         true},
        {"restore", untracked, [](const History& h) { return restore_commit(h.root(), h.first).has_value(); }, true},
        {"restore carrying an edit", with_edit,
         [](const History& h) { return restore_commit(h.root(), h.first).has_value(); }, true},
        {"restore over a conflicting edit", with_a_edit,
         [](const History& h) { return restore_commit(h.root(), h.first).has_value(); }, false},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        History h;
        for (const auto& [file, text] : c.work)
            h.repo.write(file, text);
        std::vector<std::string> files;
        for (const auto& [file, text] : c.work)
            files.push_back(file);
        const std::string branches = user_branches(h.repo);
        const auto before = contents(h.repo, files);

        EXPECT_EQ(c.operation(h), c.succeeds);

        EXPECT_EQ(h.repo.fsck(), "");
        EXPECT_EQ(h.repo.run({"fsck", "--full", "--no-dangling"}).status, 0);
        EXPECT_EQ(user_branches(h.repo), branches);
        EXPECT_EQ(contents(h.repo, files), before);
        EXPECT_EQ(h.repo.git({"diff", "--cached", "--name-status"}), "");  // nothing staged by us
        EXPECT_EQ(status_lines(git_status(h.root())), porcelain_lines(h.repo));
        // git itself can carry on from here.
        EXPECT_EQ(h.repo.run({"checkout", "-q", "main"}).status, 0);
    }
}

TEST(GitSafety, CheckoutFollowsGitAndMovesNoBranch)
{
    History h;
    ASSERT_EQ(git_checkout(h.root(), "side", false, {})["ok"], true);
    EXPECT_EQ(h.repo.git_line({"symbolic-ref", "HEAD"}), "refs/heads/side");
    EXPECT_EQ(h.repo.rev("main"), h.second);
    EXPECT_EQ(test::read_text(h.repo.path() / "a.txt"), "side\n");
    EXPECT_EQ(h.repo.git({"status", "--porcelain"}), "");
    ASSERT_EQ(git_checkout(h.root(), "main", false, {})["ok"], true);
    EXPECT_EQ(h.repo.git_line({"symbolic-ref", "HEAD"}), "refs/heads/main");
    EXPECT_EQ(h.repo.rev("main"), h.second);
    EXPECT_EQ(h.repo.rev("side"), h.side);
    EXPECT_FALSE(fs::exists(h.repo.path() / "side.txt"));
    EXPECT_EQ(h.repo.git({"status", "--porcelain"}), "");

    // An agent branch: HEAD detached at its head, the user's branches stay.
    ASSERT_EQ(git_checkout(h.root(), "feature", true, std::string("side"))["ok"], true);
    EXPECT_NE(h.repo.run({"symbolic-ref", "-q", "HEAD"}).status, 0);
    EXPECT_EQ(h.repo.rev("HEAD"), h.side);
    EXPECT_EQ(h.repo.rev("main"), h.second);
    EXPECT_EQ(h.repo.git({"status", "--porcelain"}), "");
    EXPECT_EQ(h.repo.fsck(), "");
}

TEST(GitSafety, CommitOfChosenPathsChangesOnlyThosePaths)
{
    // A repository the agent made: its history lives on the agent's branch
    // and HEAD's branch has no commit.
    test::TempDir dir;
    std::string folder = (dir.path() / "work").string();
    fs::create_directories(folder);
    for (const char* name : {"a.txt", "b.txt", "c/d.txt"})
        test::write_text(fs::path(folder) / name, std::string(name) + "\n");
    auto first = commit_all(folder, "all three");
    ASSERT_TRUE(first && first->has_value());
    test::write_text(fs::path(folder) / "a.txt", "changed\n");
    test::write_text(fs::path(folder) / "b.txt", "changed too, not chosen\n");

    auto repo = ac::AgentRepo::discover(folder);
    ASSERT_TRUE(repo);
    auto made = ac::workspace::commit_worktree_to_branch(*repo, "main", "only a", {ac::tree::DiffSpec{"a.txt", {}, {}}});
    ASSERT_TRUE(made) << made.error().to_string();
    GitRepo git;  // runs git in the agent's repository through -C
    auto in_work = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", folder});
        return git.git(args);
    };
    EXPECT_EQ(in_work({"rev-parse", made->commit + "^"}), **first + "\n");
    EXPECT_EQ(in_work({"diff", "--name-status", **first, made->commit}), "M\ta.txt\n");
    EXPECT_EQ(in_work({"ls-tree", "-r", "--name-only", made->commit}), ".gitignore\na.txt\nb.txt\nc/d.txt\n");
    EXPECT_EQ(in_work({"show", made->commit + ":b.txt"}), "b.txt\n");
    EXPECT_EQ(git.run({"-C", folder, "fsck", "--full"}).status, 0);
}

// A restore puts back the checkpoint's files and deletes those added since,
// but never a file of the repository's own git folder when that folder lies
// in the working folder under another name (a ".git" file naming it, or a
// ".git" renamed while the restore runs): the repository keeps its HEAD
// and config, and git still reads its history.
TEST(GitSafety, ARestoreLeavesTheRepositorysOwnFolderUnderAnotherNameWhole)
{
    test::TempDir dir;
    const fs::path folder = dir.path() / "skill";
    test::write_text(folder / "SKILL.md", "notes\n");
    auto first = commit_all(folder.string(), "checkpoint");
    ASSERT_TRUE(first && first->has_value());
    // The git folder moved to "store", named by a ".git" file, as git's
    // --separate-git-dir leaves it.
    fs::rename(folder / ".git", folder / "store");
    test::write_text(folder / ".git", "gitdir: store\n");
    const std::set<std::string> git_files = {"HEAD", "config", "description"};
    for (const auto& name : git_files)
        ASSERT_TRUE(fs::exists(folder / "store" / name)) << name;
    test::write_text(folder / "SKILL.md", "changed\n");
    test::write_text(folder / "adapter.json", "{}\n");

    EXPECT_TRUE(restore_commit_exact(folder.string(), **first));
    EXPECT_EQ(test::read_text(folder / "SKILL.md"), "notes\n");
    EXPECT_FALSE(fs::exists(folder / "adapter.json"));
    for (const auto& name : git_files)
        EXPECT_TRUE(fs::exists(folder / "store" / name)) << name;
    GitRepo git;
    EXPECT_EQ(git.git({"-C", folder.string(), "rev-list", "--all"}), **first + "\n");
    EXPECT_EQ(git.run({"-C", folder.string(), "fsck", "--full"}).status, 0);
}

}  // namespace
}  // namespace pelunox::git_internal::testing

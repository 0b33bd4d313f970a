// Checkouts compared with `git archive` of the same tree, the refusals that
// keep uncommitted work, links that must not lead writes or deletions out
// of the working folder, and submodule entries.

#include <sys/stat.h>

#include <cstdlib>

#include "agent-core/src/branch.hpp"
#include "agent-core/src/tree_checkout.hpp"
#include "agent-core/src/workspace.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using pelunox::test::read_text;
using pelunox::test::TempDir;

// Switches a real working folder between trees and compares the files, the index and HEAD with
// what git reports. The fixture leaves main checked out and clean, with a second branch that
// changes, adds and deletes paths. checkout_tree writes a given tree and leaves HEAD alone,
// whereas switch_branch and checkout_workspace first refuse if uncommitted work would be lost and
// then move HEAD too. Later tests cover the path sets and the index that the engine writes. The
// shell helper returns the raw status of std::system, where 0 means success.
int shell(const std::string& command) { return std::system(command.c_str()); }

// Two branches: main at "first", other at "second" (a changed file, a
// deleted folder, a new nested file, an executable and a link).
class CheckoutTest : public RepoTest {
protected:
    // Leaves main checked out at first. same.txt and dir/file.txt are equal in both trees,
    // changes.txt differs, goes/away.txt is only on main, and the nested file, the tool and the
    // link are only on other.
    void SetUp() override
    {
        git.write("same.txt", "same\n");
        git.write("changes.txt", "one\n");
        git.write("goes/away.txt", "bye\n");
        git.write("dir/file.txt", "file\n");
        first = git.commit("first");
        git.git({"checkout", "-q", "-b", "other"});
        git.write("changes.txt", "two\n");
        std::filesystem::remove_all(git.path() / "goes");
        git.write("dir/sub/new.txt", "new\n");
        git.write("tool.sh", "#!/bin/sh\n");
        ::chmod((git.path() / "tool.sh").c_str(), 0755);
        std::filesystem::create_symlink("dir/file.txt", git.path() / "shortcut");
        second = git.commit("second");
        git.git({"checkout", "-q", "main"});
    }
    // The ids of main's and other's head commits, as hex text.
    std::string first, second;
};

TEST_F(CheckoutTest, CheckoutEqualsGitArchiveAndKeepsUntrackedFiles)
{
    git.write("untracked.txt", "mine\n");
    AgentRepo repo = open();
    ASSERT_TRUE(workspace::checkout_tree(repo, id("other^{tree}")));

    TempDir expected;
    // The archive is written into the folder it is unpacked in, so it is removed afterwards;
    // otherwise diff would report it as an extra file.
    git.git({"archive", "--format=tar", "-o", (expected.path() / "t.tar").string(), "other"});
    ASSERT_EQ(shell("tar -xf " + (expected.path() / "t.tar").string() + " -C " + expected.path().string() +
                    " && rm " + (expected.path() / "t.tar").string()),
              0);
    // diff exits with 0 only if it finds no difference. --no-dereference compares links by their
    // target text and not by the files they lead to.
    EXPECT_EQ(shell("diff -r --no-dereference -x .git -x untracked.txt " + expected.path().string() + " " +
                    git.path().string()),
              0);
    EXPECT_EQ(read_text(git.path() / "untracked.txt"), "mine\n");
    EXPECT_FALSE(std::filesystem::exists(git.path() / "goes"));  // emptied folders go too
    // lstat does not follow a link in the file's place. Only the owner's execute bit is checked,
    // because git records no more than whether a file is executable.
    struct stat st{};
    ASSERT_EQ(::lstat((git.path() / "tool.sh").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(std::filesystem::read_symlink(git.path() / "shortcut"), "dir/file.txt");

    // And back: what only the other tree held is deleted again.
    ASSERT_TRUE(workspace::checkout_tree(repo, id("main^{tree}")));
    EXPECT_FALSE(std::filesystem::exists(git.path() / "tool.sh"));
    // symlink_status looks at the link itself; a plain exists() would follow it and also report a
    // dangling link as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(git.path() / "shortcut")));
    EXPECT_EQ(read_text(git.path() / "changes.txt"), "one\n");
    // HEAD stayed on main, so this single line means that HEAD, the index and the files agree on
    // every tracked path.
    EXPECT_EQ(git.git({"status", "--porcelain"}), "?? untracked.txt\n");
}

TEST_F(CheckoutTest, SwitchRefusesToDestroyUncommittedWorkAndChangesNothing)
{
    AgentRepo repo = open();
    struct Case {
        std::string name;
        // Creates the uncommitted state; it runs after the reset, so it can count on main's files
        // being in place.
        std::function<void()> make;
        std::string message;
    };
    const Case cases[] = {
        {"an edited file the switch overwrites", [&] { git.write("changes.txt", "edited\n"); },
         "uncommitted changes in: changes.txt"},
        {"an edited file the switch deletes", [&] { git.write("goes/away.txt", "edited\n"); },
         "uncommitted changes in: goes/away.txt"},
        {"an untracked file where the switch writes", [&] { git.write("tool.sh", "mine\n"); },
         "uncommitted changes in: tool.sh"},
        {"an untracked file in a folder where the switch writes a file",
         [&] {
             // same.txt is equal on both branches, so this conflict comes from the folder now in
             // its place and not from a difference between the trees. The message names the file
             // inside, which is what would be lost.
             std::filesystem::remove(git.path() / "same.txt");
             git.write("same.txt/inner", "mine\n");
         },
         "uncommitted changes in: same.txt/inner"},
    };
    for (const Case& c : cases) {
        // clean removes untracked files and reset restores tracked ones, so no case inherits the
        // state of the one before it.
        git.git({"clean", "-qfdx"});
        git.git({"reset", "-q", "--hard"});
        c.make();
        // Listing all untracked files shows those inside new folders one by one, so the loss of a
        // single file would change the text compared below.
        std::string status = git.git({"status", "--porcelain", "--untracked-files=all"});
        auto switched = workspace::switch_branch(repo, "other");
        ASSERT_FALSE(switched) << c.name;
        EXPECT_EQ(switched.error().message(), c.message) << c.name;
        EXPECT_EQ(git.git({"status", "--porcelain", "--untracked-files=all"}), status) << c.name;
        EXPECT_EQ(git.rev("HEAD"), first) << c.name;
        EXPECT_FALSE(branch::active_branch(repo)) << c.name;
    }
    // The last case left a folder where same.txt belongs, so the successful switch needs a cleanup
    // of its own.
    git.git({"clean", "-qfdx"});
    git.git({"reset", "-q", "--hard"});
    git.write("untracked.txt", "mine\n");
    auto switched = workspace::switch_branch(repo, "other");
    ASSERT_TRUE(switched) << switched.error().to_string();
    // No active branch was recorded before this switch, so the previous name is the one HEAD had.
    EXPECT_EQ(switched->previous, "main");
    EXPECT_EQ(read_text(git.path() / "changes.txt"), "two\n");
    EXPECT_EQ(read_text(git.path() / "untracked.txt"), "mine\n");

    auto missing = workspace::switch_branch(repo, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "branch 'nope' not found");
}

TEST_F(CheckoutTest, LinksInTheWayLeadNothingOutside)
{
    TempDir outside;
    pelunox::test::write_text(outside.path() / "file.txt", "outside\n");
    pelunox::test::write_text(outside.path() / "away.txt", "outside\n");
    std::filesystem::remove_all(git.path() / "dir");
    std::filesystem::create_symlink(outside.path(), git.path() / "dir");
    std::filesystem::remove_all(git.path() / "goes");
    std::filesystem::create_symlink(outside.path(), git.path() / "goes");
    AgentRepo repo = open();

    // The target tree holds dir/file.txt and lacks goes/away.txt.
    ASSERT_TRUE(workspace::checkout_tree(repo, id("other^{tree}")));
    EXPECT_EQ(read_text(outside.path() / "file.txt"), "outside\n");
    EXPECT_EQ(read_text(outside.path() / "away.txt"), "outside\n");
    // The link has been replaced by a real folder; symlink_status is needed because a link to a
    // folder would pass a plain is_directory().
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(git.path() / "dir")));
    EXPECT_EQ(read_text(git.path() / "dir/file.txt"), "file\n");
    EXPECT_EQ(read_text(git.path() / "dir/sub/new.txt"), "new\n");
}

TEST_F(CheckoutTest, SubmoduleEntryBecomesAnEmptyFolder)
{
    // Mode 160000 marks a submodule entry. Its id names a commit, and --cacheinfo puts it in the
    // index without any submodule being set up.
    git.git({"update-index", "--add", "--cacheinfo", "160000," + first + ",vendored"});
    // The tree is written from the index, so it holds main's files as well as the new entry.
    std::string tree = git.git_line({"write-tree"});
    AgentRepo repo = open();
    ASSERT_TRUE(workspace::checkout_tree(repo, oid(tree)));
    EXPECT_TRUE(std::filesystem::is_directory(git.path() / "vendored"));
    EXPECT_TRUE(std::filesystem::is_empty(git.path() / "vendored"));
    EXPECT_EQ(read_text(git.path() / "same.txt"), "same\n");
}

TEST_F(CheckoutTest, EntriesNamedGitAreNeverWritten)
{
    // A crafted tree could otherwise place hooks inside the repository.
    auto line = [&](const std::vector<std::string>& args, const std::string& input) {
        // git ends its output with a newline, which would break the mktree input line that the id
        // is pasted into.
        std::string out = git.git(args, input);
        return out.substr(0, out.find('\n'));
    };
    std::string blob = line({"hash-object", "-w", "--stdin"}, "#!/bin/sh\n");
    // Both spellings matter, because on a file system that ignores case ".GIT" opens the same
    // folder as ".git".
    for (std::string name : {".git", ".GIT"}) {
        // mktree reads lines of mode, type, id, tab and name. The inner tree comes first because
        // the outer line needs its id.
        std::string inner = line({"mktree"}, "100644 blob " + blob + "\thooks\n");
        std::string tree = line({"mktree"}, "040000 tree " + inner + "\t" + name + "\n");
        AgentRepo repo = open();
        auto written = workspace::checkout_tree(repo, oid(tree));
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error().message(), "refusing to write tree entry '" + name + "'");
        EXPECT_FALSE(std::filesystem::exists(git.path() / ".git/hooks/hooks"));
    }
}

TEST_F(CheckoutTest, WorkspaceCheckoutDetachesHeadAtTheWorkspaceCommit)
{
    AgentRepo repo = open();
    auto none = workspace::checkout_workspace(repo);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no workspace commit exists; create one first");

    ASSERT_TRUE(workspace::advance_workspace(repo, oid(second)));
    EXPECT_EQ(git.rev("refs/agent/workspace"), second);
    git.write("changes.txt", "edited\n");
    auto refused = workspace::checkout_workspace(repo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "uncommitted changes in: changes.txt");
    // Putting the committed content back lifts the refusal: what counts is whether the content
    // differs, not whether the file was written to.
    git.write("changes.txt", "one\n");
    ASSERT_TRUE(workspace::checkout_workspace(repo));
    // For an attached HEAD this prints the full name of the branch, and for a detached one just
    // "HEAD".
    EXPECT_EQ(git.git_line({"rev-parse", "--symbolic-full-name", "HEAD"}), "HEAD");  // detached
    EXPECT_EQ(git.rev("HEAD"), second);
    EXPECT_EQ(read_text(git.path() / "changes.txt"), "two\n");
    EXPECT_EQ(read_text(git.path() / "dir/sub/new.txt"), "new\n");
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(CheckoutTest, TrackedPathsAndFlatPaths)
{
    AgentRepo repo = open();
    auto flat = snapshot::flat_tree_paths(repo, repo.empty_tree());
    ASSERT_TRUE(flat);
    EXPECT_TRUE(flat->empty());
    // The set is a union over branches, not just the files checked out: goes/away.txt exists only
    // on main, while tool.sh, shortcut and dir/sub/new.txt exist only on other.
    snapshot::PathSet tracked = snapshot::all_tracked_paths(repo);
    EXPECT_EQ(tracked, (snapshot::PathSet{"changes.txt", "dir/file.txt", "dir/sub/new.txt", "goes/away.txt",
                                          "same.txt", "shortcut", "tool.sh"}));
    // With no commits there is nothing to collect, and the result is an empty set.
    pelunox::test::GitRepo empty;
    auto fresh = AgentRepo::discover(empty.path());
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(snapshot::all_tracked_paths(*fresh).empty());
}

// The index the engine writes is flushed where git's core.fsync asks git to
// flush its own, and left to the file system otherwise, as git leaves it by
// default; either way git reads it after a branch switch.
TEST_F(CheckoutTest, TheIndexIsFlushedWhereCoreFsyncNamesIt)
{
    // The list is read from left to right and a later word overrides an earlier one: "all,-index"
    // turns the index on and then off, while "-index,index" ends with it on. "none" clears what
    // came before it, and "all" and "added" include the index but "committed" does not.
    const struct {
        const char* setting;  // nullptr: unset
        bool hardened;
    } rows[] = {
        {nullptr, false},       {"", false},
        {"committed", false},   {"objects,reference", false},
        {"index", true},        {"added", true},
        {"all", true},          {"pack, index", true},
        {"all,-index", false},  {"added,-added", false},
        {"-index,index", true}, {"all,none", false},
        {"none,index", true},   {"-all", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting ? row.setting : "(unset)");
        if (row.setting)
            git.git({"config", "core.fsync", row.setting});
        else
            shell("git -C " + git.path().string() + " config --unset core.fsync");
        // Opened after the setting was written, so that config_value reports this row's value.
        AgentRepo repo = open();
        EXPECT_EQ(snapshot::index_is_hardened(repo.config_value("core.fsync")), row.hardened);
        // The previous row left the other branch's files behind; going back to main gives the
        // checkout real changes to write again.
        git.git({"reset", "-q", "--hard", "main"});
        ASSERT_TRUE(workspace::checkout_tree(repo, id("other^{tree}")));
        ASSERT_TRUE(snapshot::reset_index_to_head(repo));
        // --error-unmatch makes git fail if the path is not in the index, so 0 also shows that git
        // could read the file the engine wrote.
        EXPECT_EQ(shell("git -C " + git.path().string() + " ls-files --error-unmatch same.txt >/dev/null"), 0);
    }
}

}  // namespace
}  // namespace pelunox::agent_core::test

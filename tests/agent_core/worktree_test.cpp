// Agent worktrees in git's linked-worktree layout, checked with git's own
// worktree commands, then committed on, merged and removed.

#include "agent-core/src/workspace.hpp"
#include "agent-core/src/worktree.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using pelunox::test::read_text;
using pelunox::test::TempDir;

class WorktreeTest : public RepoTest {
protected:
    void SetUp() override
    {
        base = git.commit("base", {{"shared.txt", "one\ntwo\nthree\n"}, {"dir/a.txt", "a\n"}});
        folder = place.path() / "wt";
    }
    worktree::WorktreeInfo create(AgentRepo& repo, const std::string& wt_id = "w1")
    {
        auto info = worktree::create_worktree(repo, wt_id, folder, oid(base));
        EXPECT_TRUE(info) << info.error().to_string();
        return info.value_or(worktree::WorktreeInfo{});
    }
    std::string base;
    TempDir place;
    std::filesystem::path folder;
};

TEST_F(WorktreeTest, GitAcceptsTheLayout)
{
    AgentRepo repo = open();
    worktree::WorktreeInfo info = create(repo);
    EXPECT_EQ(info.path, std::filesystem::canonical(folder).string());
    EXPECT_EQ(info.head, base);
    std::filesystem::path admin = git.path() / ".git/worktrees/w1";
    EXPECT_EQ(read_text(folder / ".git"), "gitdir: " + admin.string() + "\n");
    EXPECT_EQ(read_text(admin / "commondir"), "../..\n");
    EXPECT_EQ(read_text(folder / "dir/a.txt"), "a\n");

    std::string listed = git.git({"worktree", "list", "--porcelain"});
    EXPECT_NE(listed.find("worktree " + folder.string() + "\nHEAD " + base + "\ndetached\n"), std::string::npos)
        << listed;
    EXPECT_EQ(git.git_line({"-C", folder.string(), "rev-parse", "HEAD"}), base);
    git.git({"worktree", "prune"});
    EXPECT_TRUE(std::filesystem::exists(admin / "gitdir"));
    EXPECT_EQ(git.fsck(), "");
}

// An id names one folder below the worktrees' folder: "." would name the
// folder itself, whose removal takes every other worktree's bookkeeping.
TEST_F(WorktreeTest, InvalidIdsAndOccupiedFoldersAreRefused)
{
    AgentRepo repo = open();
    const std::filesystem::path other = place.path() / "other";
    ASSERT_TRUE(worktree::create_worktree(repo, "other", other, oid(base)));
    for (std::string bad : {"", ".", "a/b", "a\\b", "a..b", "..", "./x"}) {
        EXPECT_FALSE(worktree::valid_worktree_id(bad)) << bad;
        auto made = worktree::create_worktree(repo, bad, folder, oid(base));
        ASSERT_FALSE(made) << bad;
        EXPECT_EQ(made.error().message(), "invalid worktree id '" + bad + "'");
        auto removed = worktree::remove_worktree(repo, bad);
        ASSERT_FALSE(removed) << bad;
    }
    for (std::string good : {"w1", "sub-0123456789ab", ".hidden", "a.b"})
        EXPECT_TRUE(worktree::valid_worktree_id(good)) << good;
    EXPECT_FALSE(std::filesystem::exists(folder));
    // The other worktree is whole, as git sees it.
    EXPECT_NE(git.git({"worktree", "list", "--porcelain"}).find("worktree " + other.string() + "\n"),
              std::string::npos);
    EXPECT_EQ(git.git({"worktree", "prune", "-n", "-v"}), "");
    EXPECT_EQ(read_text(other / "dir/a.txt"), "a\n");
    pelunox::test::write_text(folder / ".git", "gitdir: elsewhere\n");
    auto over = worktree::create_worktree(repo, "w1", folder, oid(base));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "refusing to create worktree over existing directory " + folder.string());
    EXPECT_FALSE(std::filesystem::exists(git.path() / ".git/worktrees/w1"));
}

TEST_F(WorktreeTest, CommitsChainAndACleanMergeLandsOnTheTarget)
{
    AgentRepo repo = open();
    create(repo);
    pelunox::test::write_text(folder / "dir/b.txt", "from the worktree\n");
    auto first = worktree::commit_worktree(folder, "w1", "task", "first");
    ASSERT_TRUE(first) << first.error().to_string();
    auto second = worktree::commit_worktree(folder, "w1", "task", "again, unchanged");
    ASSERT_TRUE(second);
    const std::string ref = "refs/agent/worktrees/w1/branches/task";
    EXPECT_EQ(git.rev(ref), *second);
    EXPECT_EQ(git.git_line({"rev-parse", *first + "^"}), base);
    EXPECT_EQ(git.git_line({"rev-parse", *second + "^"}), *first);
    EXPECT_EQ(git.git_line({"rev-parse", *second + "^{tree}"}), git.git_line({"rev-parse", *first + "^{tree}"}));
    EXPECT_EQ(git.git_line({"-C", folder.string(), "rev-parse", "HEAD"}), base);  // HEAD stays at the base

    git.commit("main moves", {{"other.txt", "main\n"}});
    auto merged = worktree::merge_worktree_branch(repo, "w1", "task", "main", "accept");
    ASSERT_TRUE(merged) << merged.error().to_string();
    EXPECT_EQ(git.git({"show", *merged + ":dir/b.txt"}), "from the worktree\n");
    EXPECT_EQ(git.git({"show", *merged + ":other.txt"}), "main\n");
    // Accepting the proposal: the workspace moves to the merge and is checked out.
    ASSERT_TRUE(workspace::advance_workspace(repo, oid(*merged)));
    ASSERT_TRUE(workspace::checkout_workspace(repo));
    EXPECT_EQ(read_text(git.path() / "dir/b.txt"), "from the worktree\n");
    ASSERT_TRUE(worktree::remove_worktree(repo, "w1"));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(git.rev(ref), *second);  // the branch outlives its worktree
    EXPECT_EQ(git.fsck(), "");

    auto never = worktree::merge_worktree_branch(repo, "w1", "never", "main", "m");
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().message(), "worktree branch 'refs/agent/worktrees/w1/branches/never' not found");
}

TEST_F(WorktreeTest, ConflictingMergeFailsAndLeavesTheTarget)
{
    AgentRepo repo = open();
    create(repo);
    pelunox::test::write_text(folder / "shared.txt", "one\nWORKTREE\nthree\n");
    ASSERT_TRUE(worktree::commit_worktree(folder, "w1", "task", "edit"));
    git.commit("main edits the same line", {{"shared.txt", "one\nMAIN\nthree\n"}});
    std::string main_before = git.rev("main");
    auto merged = worktree::merge_worktree_branch(repo, "w1", "task", "main", "accept");
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message(), "merge conflicts in: shared.txt");
    EXPECT_EQ(git.rev("main"), main_before);
    EXPECT_NE(git.run({"rev-parse", "--verify", "-q", "refs/agent/branches/main"}).status, 0);
}

TEST_F(WorktreeTest, RemovalDeletesOnlyAFolderThatPointsBack)
{
    AgentRepo repo = open();
    create(repo);
    ASSERT_TRUE(worktree::remove_worktree(repo, "w1"));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(git.path() / ".git/worktrees/w1"));
    EXPECT_TRUE(worktree::remove_worktree(repo, "never-made"));

    // Left to its maker: the folder stays whole, and git knows the worktree
    // no more (nothing for it to prune).
    create(repo);
    ASSERT_TRUE(worktree::remove_worktree(repo, "w1", worktree::WorktreeFolder::Leave));
    EXPECT_FALSE(std::filesystem::exists(git.path() / ".git/worktrees/w1"));
    EXPECT_EQ(read_text(folder / "dir/a.txt"), "a\n");
    EXPECT_EQ(git.git({"worktree", "list", "--porcelain"}).find(folder.string()), std::string::npos);
    EXPECT_EQ(git.git({"worktree", "prune", "-n", "-v"}), "");
    std::filesystem::remove_all(folder);

    // An altered "gitdir" naming another folder, and one naming the main working folder.
    TempDir precious;
    pelunox::test::write_text(precious.path() / "keep.txt", "keep\n");
    pelunox::test::write_text(precious.path() / ".git", "gitdir: /somewhere/else\n");
    for (const std::filesystem::path& named : {precious.path() / ".git", git.path() / ".git"}) {
        create(repo);
        pelunox::test::write_text(git.path() / ".git/worktrees/w1/gitdir", named.string() + "\n");
        ASSERT_TRUE(worktree::remove_worktree(repo, "w1"));
        EXPECT_FALSE(std::filesystem::exists(git.path() / ".git/worktrees/w1"));
        EXPECT_TRUE(std::filesystem::exists(folder));  // not named any more: left alone
        std::filesystem::remove_all(folder);
    }
    EXPECT_EQ(read_text(precious.path() / "keep.txt"), "keep\n");
    EXPECT_TRUE(std::filesystem::exists(git.path() / "shared.txt"));
    EXPECT_EQ(git.fsck(), "");
}

// The repository's ".git" a link that is repointed at another repository
// while a request runs: what the request records and removes lands in the
// repository it held at its start, and a creation that meets the link
// moved leaves nothing behind.
TEST_F(WorktreeTest, RecordsStayInTheHeldRepositoryWhateverItsGitLinkLeadsTo)
{
    namespace fs = std::filesystem;
    const fs::path real = git.path() / ".git-real";
    fs::rename(git.path() / ".git", real);
    fs::create_symlink(real, git.path() / ".git");
    pelunox::test::GitRepo other;
    other.commit("other", {{"o.txt", "o\n"}});
    TempDir elsewhere;
    other.git({"worktree", "add", "-q", "--detach", (elsewhere.path() / "w1").string()});
    auto point = [&](const fs::path& target) {
        fs::remove(git.path() / ".git");
        fs::create_symlink(target, git.path() / ".git");
    };
    auto whole = [](const pelunox::test::GitRepo& r) { return r.git({"worktree", "prune", "-n", "-v"}); };
    AgentRepo repo = open();

    // Repointed after the hold: refused, and undone in both repositories.
    {
        auto held = worktree::hold_git_folder(repo);
        ASSERT_TRUE(held) << held.error().to_string();
        point(other.path() / ".git");
        EXPECT_FALSE(worktree::create_worktree(repo, *held, "w2", folder, oid(base)));
        point(real);
        EXPECT_FALSE(fs::exists(real / "worktrees/w2"));
        EXPECT_FALSE(fs::exists(other.path() / ".git/worktrees/w2"));
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_EQ(whole(git), "");
        EXPECT_EQ(whole(other), "");
    }

    // Made whole, its ".git" naming the real folder; repointed before the
    // removal, which takes the held repository's record, not the other's of
    // the same name.
    {
        auto held = worktree::hold_git_folder(repo);
        ASSERT_TRUE(held) << held.error().to_string();
        auto made = worktree::create_worktree(repo, *held, "w1", folder, oid(base));
        ASSERT_TRUE(made) << made.error().to_string();
        EXPECT_EQ(read_text(folder / ".git"), "gitdir: " + (fs::canonical(real) / "worktrees/w1").string() + "\n");
        point(other.path() / ".git");
        EXPECT_EQ(git.git_line({"-C", folder.string(), "rev-parse", "HEAD"}), base);
        EXPECT_EQ(whole(git), "");
        ASSERT_TRUE(worktree::remove_worktree(repo, *held, "w1"));
        point(real);
        EXPECT_FALSE(fs::exists(real / "worktrees/w1"));
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(git.git({"worktree", "list", "--porcelain"}).find(folder.string()), std::string::npos);
        EXPECT_EQ(whole(git), "");
        EXPECT_NE(other.git({"worktree", "list", "--porcelain"}).find((elsewhere.path() / "w1").string()),
                  std::string::npos);
        EXPECT_EQ(whole(other), "");
    }

    // Repointed after the opening, before the hold: the folder held is the
    // other repository, which has no record of the worktree and says so,
    // where a removal there would have answered done with nothing removed.
    {
        auto made = worktree::create_worktree(repo, "w3", folder, oid(base));
        ASSERT_TRUE(made) << made.error().to_string();
        point(other.path() / ".git");
        auto held = worktree::hold_git_folder(repo);
        ASSERT_TRUE(held) << held.error().to_string();
        auto recorded = worktree::records_worktree(*held, "w3");
        ASSERT_FALSE(recorded);
        EXPECT_EQ(recorded.error().message(),
                  "git's record of worktree w3 is not in " + fs::canonical(other.path() / ".git").string());
        point(real);
        auto again = worktree::hold_git_folder(repo);
        ASSERT_TRUE(again) << again.error().to_string();
        EXPECT_TRUE(worktree::records_worktree(*again, "w3"));
        ASSERT_TRUE(worktree::remove_worktree(repo, *again, "w3"));
        EXPECT_FALSE(worktree::records_worktree(*again, "w3"));
        EXPECT_EQ(whole(git), "");
    }
}

}  // namespace
}  // namespace pelunox::agent_core::test

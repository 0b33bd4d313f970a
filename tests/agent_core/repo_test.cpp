// AgentRepo: opening repositories, the branch and HEAD queries, and the
// RepositoryExt operations, checked against git.

#include "agent-core/src/git_handles.hpp"
#include "agent-core/src/repo.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using pelunox::test::GitRepo;
using pelunox::test::TempDir;

TEST(AgentRepoOpen, InitCreatesFoldersAndAnUnbornRepository)
{
    TempDir dir;
    auto path = dir.path() / "a" / "b";
    auto repo = AgentRepo::init(path);
    ASSERT_TRUE(repo) << repo.error().to_string();
    EXPECT_TRUE(std::filesystem::is_directory(path / ".git"));
    EXPECT_EQ(repo->head_commit_id(), std::nullopt);
    EXPECT_EQ(repo->head_tree_id_or_empty().hex(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
    ASSERT_TRUE(repo->current_branch());  // the unborn branch HEAD names
    EXPECT_FALSE(repo->current_branch()->empty());

    pelunox::test::write_text(dir.path() / "file", "x");
    auto under_file = AgentRepo::init(dir.path() / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_TRUE(under_file.error().to_string().starts_with("failed to create directory " +
                                                          (dir.path() / "file" / "sub").string() + ": "));
}

TEST(AgentRepoOpen, DiscoverFindsTheEnclosingRepositoryAndLinkedWorktrees)
{
    GitRepo git;
    git.commit("first", {{"sub/deep/f.txt", "1\n"}});
    auto repo = AgentRepo::discover(git.path() / "sub" / "deep");
    ASSERT_TRUE(repo) << repo.error().to_string();
    EXPECT_EQ(std::filesystem::canonical(*repo->workdir()), std::filesystem::canonical(git.path()));

    auto wt = git.path().parent_path() / "wt";
    git.git({"worktree", "add", "-q", "-b", "side", wt.string()});
    auto linked = AgentRepo::discover(wt);
    ASSERT_TRUE(linked) << linked.error().to_string();
    EXPECT_EQ(std::filesystem::canonical(*linked->workdir()), std::filesystem::canonical(wt));
    EXPECT_EQ(linked->current_branch(), "side");
    auto clone = linked->clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->current_branch(), "side");

    TempDir outside;
    auto none = AgentRepo::discover(outside.path());
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().to_string().starts_with("no repository found at " + outside.path().string()));
}

TEST_F(RepoTest, CurrentBranchPrefersTheActiveFileThenHead)
{
    git.commit("first", {{"f", "1\n"}});
    EXPECT_EQ(open().current_branch(), "main");
    git.git({"checkout", "-q", "--detach"});
    EXPECT_EQ(open().current_branch(), std::nullopt);
    pelunox::test::write_text(git.path() / ".git" / "agent" / "active", "  \n\t");
    EXPECT_EQ(open().current_branch(), "");
    pelunox::test::write_text(git.path() / ".git" / "agent" / "active", " feature/x \n");
    EXPECT_EQ(open().current_branch(), "feature/x");
}

TEST(AgentRepoQueries, DefaultBranchFollowsSettingThenMainThenMaster)
{
    struct Case {
        const char* target;  // nullptr: key not set
        const char* branch;  // the only branch with a commit
        const char* expected;
    };
    const Case cases[] = {
        {"refs/heads/refs/heads/dev", "main", "dev"},
        {"refs/remotes/origin/main", "main", "refs/remotes/origin/main"},
        {"", "master", "master"},
        {nullptr, "main", "main"},
        {nullptr, "master", "master"},
        {nullptr, "trunk", "main"},
    };
    for (const Case& c : cases) {
        GitRepo git;
        git.git({"checkout", "-q", "-b", c.branch});
        git.commit("first");
        if (c.target)
            git.git({"config", "pelunox.project.targetRef", c.target});
        auto repo = AgentRepo::discover(git.path());
        ASSERT_TRUE(repo);
        EXPECT_EQ(repo->default_branch(), c.expected) << (c.target ? c.target : "(unset)") << " " << c.branch;
    }
}

TEST_F(RepoTest, WriteCommitStoresExactlyTheGivenFields)
{
    AgentRepo repo = open();
    ObjectId blob = *repo.write_blob("hello\n");
    EXPECT_EQ(blob.hex() + "\n", git.git({"hash-object", "--stdin"}, "hello\n"));
    Signature author{"Ann", "ann@example.invalid", 1700000000, 3600};
    Signature committer{"Cid", "cid@example.invalid", 1700000100, -1800};
    auto root = repo.write_commit(repo.empty_tree(), {}, "root without newline", author, committer);
    ASSERT_TRUE(root) << root.error().to_string();
    EXPECT_EQ(git.git({"cat-file", "-p", root->hex()}),
              "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
              "author Ann <ann@example.invalid> 1700000000 +0100\n"
              "committer Cid <cid@example.invalid> 1700000100 -0030\n"
              "\n"
              "root without newline");
    std::vector<ObjectId> parents{*root, *root};
    auto child = repo.write_commit(repo.empty_tree(), parents, "two\n\nparents\n", author, author);
    ASSERT_TRUE(child);
    EXPECT_EQ(git.git_line({"log", "-1", "--format=%P", child->hex()}), root->hex() + " " + root->hex());
    // Refused rather than stored cut short or pointing at nothing.
    auto with_nul = repo.write_commit(repo.empty_tree(), {}, std::string("cut\0here", 8), author, author);
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error().to_string(), "failed to write commit: the message holds a NUL byte");
    std::vector<ObjectId> missing{oid(std::string(40, '3'))};
    auto dangling = repo.write_commit(repo.empty_tree(), missing, "m", author, author);
    ASSERT_FALSE(dangling);
    EXPECT_TRUE(dangling.error().to_string().starts_with("failed to write commit: ")) << dangling.error().to_string();
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(RepoTest, MergeBaseAndCommitTree)
{
    std::string base = git.commit("base", {{"f", "1\n"}});
    std::string left = git.commit("left", {{"f", "2\n"}});
    git.git({"checkout", "-q", "--orphan", "other"});
    std::string unrelated = git.commit("unrelated", {{"g", "x\n"}});
    git.git({"checkout", "-q", "-b", "right", base});
    std::string right = git.commit("right", {{"h", "3\n"}});
    AgentRepo repo = open();

    auto mb = repo.merge_base(oid(left), oid(right));
    ASSERT_TRUE(mb && *mb);
    EXPECT_EQ((*mb)->hex(), git.git_line({"merge-base", left, right}));
    auto none = repo.merge_base(oid(left), oid(unrelated));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    EXPECT_EQ(repo.commit_tree_id(oid(left))->hex(), git.rev(left + "^{tree}"));
    std::string tree = git.rev(left + "^{tree}");
    auto not_commit = repo.commit_tree_id(oid(tree));
    ASSERT_FALSE(not_commit);
    EXPECT_EQ(not_commit.error().to_string(), "object " + tree + " is not a commit");
    EXPECT_FALSE(repo.commit_tree_id(oid(std::string(40, '1'))));
}

// ours and theirs each change two files differently, and touch a third file
// that only one side changes.
class TreeMergeTest : public RepoTest {
protected:
    void SetUp() override
    {
        base = git.commit("base", {{"a.txt", "a1\na2\na3\n"}, {"b.txt", "b1\n"}, {"c.txt", "c1\n"}, {"gone.txt", "g\n"}});
        git.git({"checkout", "-q", "-b", "ours"});
        git.git({"rm", "-q", "gone.txt"});
        ours = git.commit("ours", {{"a.txt", "a1\nOURS\na3\n"}, {"b.txt", "b-ours\n"}});
        git.git({"checkout", "-q", "-b", "theirs", base});
        theirs = git.commit("theirs", {{"a.txt", "THEIRS-top\na1\nTHEIRS\na3\n"},
                                       {"b.txt", "b-theirs\n"},
                                       {"c.txt", "c-theirs\n"},
                                       {"gone.txt", "changed\n"}});
    }
    std::string base, ours, theirs;
};

TEST_F(TreeMergeTest, ConflictsAreReportedAndSettledOnOurSide)
{
    AgentRepo repo = open();
    auto merged = repo.merge_trees(id(base + "^{tree}"), id(ours + "^{tree}"), id(theirs + "^{tree}"), false);
    ASSERT_TRUE(merged) << merged.error().to_string();
    std::vector<std::string> paths;
    for (const auto& c : merged->conflicts())
        paths.push_back(c.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b.txt", "gone.txt"}));
    EXPECT_EQ(merged->conflicts()[2].kind, ConflictKind::DeletedByUs);
    auto tree = merged->write_tree(repo);
    ASSERT_TRUE(tree) << tree.error().to_string();
    // Non-overlapping changes of theirs are merged in; overlapping ones take ours.
    EXPECT_EQ(git.git({"show", tree->hex() + ":a.txt"}), "THEIRS-top\na1\nOURS\na3\n");
    EXPECT_EQ(git.git({"show", tree->hex() + ":b.txt"}), "b-ours\n");
    EXPECT_EQ(git.git({"show", tree->hex() + ":c.txt"}), "c-theirs\n");
    EXPECT_EQ(git.git_line({"ls-tree", "--name-only", tree->hex()}), "a.txt\nb.txt\nc.txt");
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(TreeMergeTest, StopAtFirstConflict)
{
    AgentRepo repo = open();
    auto stopped = repo.merge_trees(id(base + "^{tree}"), id(ours + "^{tree}"), id(theirs + "^{tree}"), true);
    ASSERT_TRUE(stopped) << stopped.error().to_string();
    ASSERT_EQ(stopped->conflicts().size(), 1u);
    EXPECT_EQ(stopped->conflicts()[0].kind, ConflictKind::Stopped);
    EXPECT_FALSE(stopped->write_tree(repo));

    // A clean merge gives the same tree either way.
    ObjectId b = id(base + "^{tree}"), t = id(theirs + "^{tree}");
    auto clean_stop = repo.merge_trees(b, b, t, true);
    auto clean = repo.merge_trees(b, b, t, false);
    ASSERT_TRUE(clean_stop && clean);
    EXPECT_FALSE(clean_stop->has_conflicts());
    EXPECT_EQ(*clean_stop->write_tree(repo), *clean->write_tree(repo));
    EXPECT_EQ(*clean->write_tree(repo), t);
    // The empty tree works as any side without being written first.
    auto from_nothing = repo.merge_trees(repo.empty_tree(), repo.empty_tree(), t, true);
    ASSERT_TRUE(from_nothing) << from_nothing.error().to_string();
    EXPECT_EQ(*from_nothing->write_tree(repo), t);
}

// A file on one side where the other side has a folder of the same name.
TEST_F(RepoTest, FileAgainstFolderSettlesOnOurSide)
{
    std::string base = git.commit("base", {{"keep", "k\n"}});
    git.git({"checkout", "-q", "-b", "ours"});
    std::string ours = git.commit("ours", {{"x", "file\n"}});
    git.git({"checkout", "-q", "-b", "theirs", base});
    std::string theirs = git.commit("theirs", {{"x/y", "in folder\n"}, {"x/z", "too\n"}});
    AgentRepo repo = open();
    for (bool swap : {false, true}) {
        std::string o = swap ? theirs : ours, t = swap ? ours : theirs;
        auto merged = repo.merge_trees(id(base + "^{tree}"), id(o + "^{tree}"), id(t + "^{tree}"), false);
        ASSERT_TRUE(merged) << merged.error().to_string();
        ASSERT_EQ(merged->conflicts().size(), 1u);
        EXPECT_EQ(merged->conflicts()[0].path, "x");
        EXPECT_EQ(merged->conflicts()[0].kind, ConflictKind::FileAgainstFolder);
        auto tree = merged->write_tree(repo);
        ASSERT_TRUE(tree) << tree.error().to_string();
        EXPECT_EQ(git.git_line({"ls-tree", "-r", "--name-only", tree->hex()}), swap ? "keep\nx/y\nx/z" : "keep\nx");
    }
    EXPECT_EQ(git.fsck(), "");
}

}  // namespace
}  // namespace pelunox::agent_core::test

// Building trees from selections of the working folder: whole files,
// deletions, renames and hunks picked from git's own 0-context histogram
// diff, checked with git's view of the resulting tree.

#include <sys/stat.h>

#include <regex>

#include "agent-core/src/create_tree.hpp"
#include "agent-core/src/workspace.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using hunks::HunkHeader;
using tree::DiffSpec;

// The hunk headers of `git diff -U0 --histogram` for one file, with an empty
// side's start moved past the line it follows, as the engine counts it.
std::vector<HunkHeader> git_hunks(const pelunox::test::GitRepo& git, const std::string& path)
{
    // Without a revision, git diff compares the working folder with the index, so the file must be
    // changed on disk and not yet staged when this runs.
    std::string diff = git.git({"diff", "-U0", "--histogram", "--", path});
    std::regex header(R"(@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@)");
    std::vector<HunkHeader> out;
    // The matches point into diff, so that string has to stay alive and unchanged for the whole
    // loop.
    for (auto it = std::sregex_iterator(diff.begin(), diff.end(), header); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        // Git leaves out a count of 1, so a missing count reads as 1. The starts are not optional
        // in the pattern, and their fallback of 0 is not reached.
        auto num = [&](int i, uint32_t fallback) { return m[i].matched ? uint32_t(std::stoul(m[i])) : fallback; };
        HunkHeader h{num(1, 0), num(2, 1), num(3, 0), num(4, 1)};
        if (h.old_lines == 0)
            ++h.old_start;
        if (h.new_lines == 0)
            ++h.new_start;
        out.push_back(h);
    }
    return out;
}

// Both ends are included, and a range with from above to gives an empty string.
std::string lines(int from, int to, const std::string& tag = "")
{
    std::string out;
    for (int i = from; i <= to; ++i)
        out += "line " + std::to_string(i) + tag + "\n";
    return out;
}

// Commits five small files and keeps the id of their tree, so each test can edit the working
// folder freely and still build from the same known start.
class CreateTreeTest : public RepoTest {
protected:
    void SetUp() override
    {
        git.commit("base", {{"a.txt", lines(1, 10)},
                            {"b.txt", "b\n"},
                            {"c.txt", "c\n"},
                            {"old.txt", "moving\n"},
                            {"keep.txt", "keep\n"}});
        base = id("HEAD^{tree}");
    }
    // Reads the file through git and not through the engine, so a tree the engine wrote wrongly
    // cannot be hidden by the engine reading it back.
    std::string show(const ObjectId& tree, const std::string& path) const
    {
        return git.git({"show", tree.hex() + ":" + path});
    }
    ObjectId base;
};

TEST_F(CreateTreeTest, WholeFilesDeletionsRenamesAndSelectedHunks)
{
    // a.txt: line 2 changed (first hunk), two lines added after line 8 (second hunk).
    git.write("a.txt", lines(1, 1) + "line 2 changed\n" + lines(3, 8) + "added 1\nadded 2\n" + lines(9, 10));
    std::filesystem::remove(git.path() / "b.txt");
    std::filesystem::rename(git.path() / "old.txt", git.path() / "new.txt");
    git.write("c.txt", "c changed\n");
    git.write("d.txt", "new file\n");
    // Taken after the edits to a.txt, because the headers describe the file as it is on disk now:
    // {2, 1, 2, 1} for the changed line and {9, 0, 9, 2} for the added ones.
    std::vector<HunkHeader> worktree = git_hunks(git, "a.txt");
    ASSERT_EQ(worktree.size(), 2u);

    AgentRepo repo = open();
    // An empty hunk list selects the whole file as it is on disk, and for a file that is gone, its
    // deletion. The second field names the old path of a rename.
    auto made = tree::create_tree(repo, base,
                                  {DiffSpec{"a.txt", std::nullopt, {worktree[1]}},
                                   DiffSpec{"b.txt", std::nullopt, {}},
                                   DiffSpec{"new.txt", "old.txt", {}},
                                   DiffSpec{"d.txt", std::nullopt, {}}});
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE(made->new_tree);
    EXPECT_TRUE(made->rejected_specs.empty());
    const ObjectId& t = *made->new_tree;
    EXPECT_EQ(show(t, "a.txt"), lines(1, 8) + "added 1\nadded 2\n" + lines(9, 10));
    EXPECT_EQ(show(t, "new.txt"), "moving\n");
    EXPECT_EQ(show(t, "d.txt"), "new file\n");
    EXPECT_EQ(show(t, "c.txt"), "c\n");  // not selected
    EXPECT_EQ(git.git({"ls-tree", "--name-only", t.hex()}), "a.txt\nc.txt\nd.txt\nkeep.txt\nnew.txt\n");

    // Only the added lines of the first hunk: the old line stays and the new one joins it.
    auto added_only = tree::create_tree(repo, base, {DiffSpec{"a.txt", std::nullopt, {{0, 0, 2, 1}}}});
    ASSERT_TRUE(added_only && added_only->new_tree);
    EXPECT_EQ(show(*added_only->new_tree, "a.txt"), lines(1, 1) + "line 2 changed\n" + lines(2, 10));

    // The first hunk is picked this time, and b.txt is named twice to show that a repeated
    // deletion is neither an error nor listed twice in files.
    auto committed = workspace::commit_worktree_to_branch(repo, "feature", "select",
                                                          {DiffSpec{"a.txt", std::nullopt, {worktree[0]}},
                                                           DiffSpec{"b.txt", std::nullopt, {}},
                                                           DiffSpec{"b.txt", std::nullopt, {}}});
    ASSERT_TRUE(committed) << committed.error().to_string();
    EXPECT_EQ(committed->files, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(git.git({"show", "refs/agent/branches/feature:a.txt"}),
              lines(1, 1) + "line 2 changed\n" + lines(3, 10));
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(CreateTreeTest, SelectionsWithoutEffectAreRejectedAndBadOnesFail)
{
    AgentRepo repo = open();
    // An empty selection succeeds and gives the base tree back, unlike a selection whose specs all
    // have no effect, which gives no tree.
    auto none = tree::create_tree(repo, base, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->new_tree, base);

    std::vector<DiffSpec> idle = {DiffSpec{"keep.txt", std::nullopt, {}}, DiffSpec{"gone.txt", std::nullopt, {}},
                                  DiffSpec{"a.txt", std::nullopt, {{1, 1, 1, 1}}}};
    auto rejected = tree::create_tree(repo, base, idle);
    ASSERT_TRUE(rejected);
    EXPECT_FALSE(rejected->new_tree);
    ASSERT_EQ(rejected->rejected_specs.size(), 3u);
    EXPECT_EQ(rejected->rejected_specs[1].second, idle[1]);
    // The same idle selection is an error at this level, so no empty commit appears on the branch.
    auto nothing = workspace::commit_worktree_to_branch(repo, "feature", "m", idle);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(), "no changes to commit");

    git.write("d.txt", "x\n");
    std::filesystem::create_directories(git.path() / "folder");
    struct Bad {
        DiffSpec change;
        std::string message;
    };
    // These fail the whole call and are not collected as rejected specs. Hunks need a base version
    // to apply to, so d.txt fails here, while as a whole file it could be added.
    const Bad bad[] = {
        {{"d.txt", std::nullopt, {{1, 0, 1, 1}}}, "path d.txt not found in base tree"},
        {{"folder", std::nullopt, {}}, "is a directory"},
        {{"../x", std::nullopt, {}}, "invalid path '../x'"},
        {{"/etc/passwd", std::nullopt, {}}, "invalid path '/etc/passwd'"},
    };
    for (const Bad& b : bad) {
        auto got = tree::create_tree(repo, base, {b.change});
        ASSERT_FALSE(got) << b.change.path;
        EXPECT_EQ(got.error().message(), b.message);
    }
}

TEST_F(CreateTreeTest, LinksAreRecordedAndNeverFollowed)
{
    pelunox::test::TempDir outside;
    pelunox::test::write_text(outside.path() / "secret", "private\n");
    // The link leads to a folder that does hold a file named secret, so the lookup below would
    // find it if the engine followed links.
    std::filesystem::create_symlink(outside.path(), git.path() / "lnk");
    ::chmod((git.path() / "keep.txt").c_str(), 0755);
    AgentRepo repo = open();
    auto through = tree::create_tree(repo, base, {DiffSpec{"lnk/secret", std::nullopt, {}}});
    ASSERT_TRUE(through);
    EXPECT_FALSE(through->new_tree);  // not a file of the working folder: nothing read, nothing added

    // The content of keep.txt is unchanged; its new executable bit alone makes the selection
    // count.
    auto made = tree::create_tree(repo, base, {DiffSpec{"lnk", std::nullopt, {}}, DiffSpec{"keep.txt", std::nullopt, {}}});
    ASSERT_TRUE(made && made->new_tree);
    // A link is stored with mode 120000 and its target path as content, so the expected id is the
    // hash of that path. The cut at 40 drops the line end after the id.
    EXPECT_EQ(git.git({"ls-tree", made->new_tree->hex(), "lnk", "keep.txt"}),
              "100755 blob " + git.git_line({"hash-object", "keep.txt"}) + "\tkeep.txt\n" +
                  "120000 blob " + git.git({"hash-object", "--stdin"}, outside.path().string()).substr(0, 40) + "\tlnk\n");
}

TEST_F(RepoTest, SelectionsInARepositoryWithoutCommitsStartFromTheEmptyTree)
{
    git.write("a.txt", "a\n");
    git.write("b.txt", "not selected\n");
    AgentRepo repo = open();
    // There is no HEAD to start from, so the tree can hold only what is selected, and b.txt must
    // stay out.
    auto committed = workspace::commit_worktree_to_branch(repo, "first", "m", {DiffSpec{"a.txt", std::nullopt, {}}});
    ASSERT_TRUE(committed) << committed.error().to_string();
    EXPECT_EQ(git.git({"ls-tree", "-r", "--name-only", "refs/agent/branches/first"}), "a.txt\n");
    EXPECT_EQ(git.fsck(), "");
}

}  // namespace
}  // namespace pelunox::agent_core::test

// Cherry-picks, stacking a branch onto another and restacking dependents,
// checked through git's view of the written commits.

#include "agent-core/src/branch.hpp"
#include "agent-core/src/commit.hpp"
#include "agent-core/src/rebase.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using Kind = rebase::CherryPickOutcome::Kind;

// Every test starts from one commit, `base`, whose shared.txt is the file that the conflict cases
// fight over.
class RebaseTest : public RepoTest {
protected:
    void SetUp() override { base = git.commit("base", {{"shared.txt", "one\ntwo\n"}}); }
    // A commit on a git branch, also set as the virtual branch of that name.
    std::string commit_on(const std::string& branch, const std::string& message,
                          std::initializer_list<std::pair<std::string, std::string>> files)
    {
        // The commit lands on whatever git has checked out; `branch` only names the virtual ref
        // that is then pointed at it. Check out the right branch first, or the commit gets the
        // wrong parent.
        std::string c = git.commit(message, files);
        git.git({"update-ref", "refs/agent/branches/" + branch, c});
        return c;
    }
    std::string parents_of(const std::string& c) { return git.git_line({"log", "-1", "--format=%P", c}); }
    // Reads through a newly opened repository. A commit without a change id gives the value of a
    // default ChangeId rather than failing the test.
    std::string change_id_of(const std::string& c) { return open().read_commit(c)->change_id.value_or(ChangeId{}).value; }
    std::string base;
};

// Feat has three commits above base and onto has one. Stacking must replay just those three,
// oldest first, on top of o.
TEST_F(RebaseTest, StackBranchReplaysOwnCommitsKeepingChangeIds)
{
    git.git({"checkout", "-q", "-b", "feat"});
    std::string c1 = commit_on("feat", "c1\n\nChange-Id: id-1", {{"f1", "1\n"}});
    std::string c2 = commit_on("feat", "c2\n\nChange-Id: id-2", {{"f2", "2\n"}});
    std::string c3 = commit_on("feat", "c3 without id", {{"f3", "3\n"}});
    git.git({"checkout", "-q", "-b", "onto", base});
    std::string o = commit_on("onto", "o", {{"o.txt", "o\n"}});
    AgentRepo repo = open();

    auto out = rebase::stack_branch(repo, "feat", "onto");
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_EQ(out->rebased.size(), 3u);
    EXPECT_EQ(out->branch, "feat");
    const std::string olds[] = {c1, c2, c3};
    std::string parent = o;
    // `parent` walks up the new chain: it starts at o, then becomes each rewritten commit in turn,
    // so a wrong order or a skipped commit breaks the next comparison.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out->rebased[i].first, olds[i]);
        EXPECT_EQ(parents_of(out->rebased[i].second), parent);
        parent = out->rebased[i].second;
    }
    EXPECT_EQ(out->new_head, parent);
    EXPECT_EQ(git.rev("refs/agent/branches/feat"), parent);
    EXPECT_EQ(git.rev("refs/heads/feat"), c3);  // the user branch stays
    // The new head holds the files of both branches, which shows that the changes were replayed
    // and not the old trees reused.
    EXPECT_EQ(git.git_line({"ls-tree", "--name-only", parent}), "f1\nf2\nf3\no.txt\nshared.txt");
    EXPECT_EQ(change_id_of(out->rebased[0].second), "id-1");
    EXPECT_EQ(change_id_of(out->rebased[1].second), "id-2");
    EXPECT_EQ(change_id_of(out->rebased[2].second).size(), 36u);  // a new one
    // The title takes 13 characters and the two newlines make 15: the original text stays in
    // front, and what was added follows after a blank line.
    EXPECT_EQ(open().read_commit(out->rebased[2].second)->message.substr(0, 15), "c3 without id\n\n");

    // Now on top: nothing to do. Onto itself: nothing to do.
    auto again = rebase::stack_branch(repo, "feat", "onto");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->rebased.empty());
    // new_head is filled in even when nothing was replayed, so a caller can use it without looking
    // at `rebased`.
    EXPECT_EQ(again->new_head, parent);
    EXPECT_TRUE(rebase::stack_branch(repo, "feat", "feat")->rebased.empty());
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(RebaseTest, StackBranchRefusals)
{
    // Committed on the branch already checked out, so side descends from base; the orphan below
    // shares nothing with it.
    std::string side = commit_on("side", "side", {{"s", "1\n"}});
    git.git({"checkout", "-q", "--orphan", "lonely"});
    commit_on("lonely", "lonely", {{"l", "1\n"}});
    AgentRepo repo = open();
    EXPECT_EQ(rebase::stack_branch(repo, "nope", "side").error().to_string(), "branch 'nope' not found");
    EXPECT_EQ(rebase::stack_branch(repo, "side", "nope").error().to_string(), "base branch 'nope' not found");
    EXPECT_EQ(rebase::stack_branch(repo, "side", "lonely").error().to_string(),
              "branches 'side' and 'lonely' have no shared history");
    // None of the refusals moved the ref.
    EXPECT_EQ(git.rev("refs/agent/branches/side"), side);
}

TEST_F(RebaseTest, ConflictingReplayWritesAConflictedCommit)
{
    git.git({"checkout", "-q", "-b", "feat"});
    std::string mine = commit_on("feat", "mine\n\nChange-Id: keep", {{"shared.txt", "one\nMINE\n"}});
    git.git({"checkout", "-q", "-b", "onto", base});
    std::string theirs = commit_on("onto", "theirs", {{"shared.txt", "one\nTHEIRS\n"}, {"t.txt", "t\n"}});
    AgentRepo repo = open();

    auto stacked = rebase::stack_branch(repo, "feat", "onto");
    // Stacking treats a conflict as an error and leaves the branch where it was, whereas
    // cherry_pick below succeeds with a commit that records the conflict.
    ASSERT_FALSE(stacked);
    EXPECT_EQ(stacked.error().to_string(), "cherry-pick of " + mine + " conflicted");
    EXPECT_EQ(git.rev("refs/agent/branches/feat"), mine);

    std::vector<ObjectId> onto{oid(theirs)};
    auto picked = rebase::cherry_pick(repo, oid(mine), onto, false);
    ASSERT_TRUE(picked) << picked.error().to_string();
    ASSERT_EQ(picked->kind, Kind::Conflicted);
    std::string c = picked->id.hex();
    EXPECT_EQ(parents_of(c), theirs);
    // The top level of a conflicted commit holds only the layout entries; the ordinary files sit
    // inside .auto-resolution.
    EXPECT_EQ(git.git_line({"ls-tree", "--name-only", c}),
              ".auto-resolution\n.conflict-base-0\n.conflict-files\n.conflict-side-0\n.conflict-side-1");
    // Side 0 is the head replayed onto, side 1 the picked commit, and base 0 the picked commit's
    // parent. Together they are the inputs of the three-way merge, which lets the commit be
    // replayed again later.
    EXPECT_EQ(git.rev(c + ":.conflict-side-0"), git.rev(theirs + "^{tree}"));
    EXPECT_EQ(git.rev(c + ":.conflict-side-1"), git.rev(mine + "^{tree}"));
    EXPECT_EQ(git.rev(c + ":.conflict-base-0"), git.rev(base + "^{tree}"));
    EXPECT_EQ(git.git({"show", c + ":.conflict-files/shared.txt"}), "shared.txt");
    // The automatic resolution keeps the side replayed onto.
    EXPECT_EQ(git.git({"show", c + ":.auto-resolution/shared.txt"}), "one\nTHEIRS\n");
    EXPECT_EQ(git.git_line({"ls-tree", "--name-only", c + ":.auto-resolution"}), "shared.txt\nt.txt");
    auto rec = repo.read_commit(c);
    EXPECT_TRUE(rec->conflicted);
    // The conflict is marked in the message twice, by a title prefix and by a trailer after the
    // change id. Both must go again once a replay comes out clean, as checked below.
    EXPECT_TRUE(rec->message.starts_with("[conflict] mine\n\nChange-Id: keep\nPeluNox-Conflict: "));
    EXPECT_EQ(rec->change_id->value, "keep");
    EXPECT_EQ(rec->author_name, "Agent Git");  // fresh signatures

    // Replayed again onto the original base, the conflicted commit comes out
    // clean and unmarked, with the tree of the change it stands for (not its
    // layout folders).
    std::vector<ObjectId> back{oid(base)};
    auto clean = rebase::cherry_pick(repo, picked->id, back, false);
    ASSERT_TRUE(clean) << clean.error().to_string();
    EXPECT_EQ(clean->kind, Kind::Picked);
    auto unmarked = repo.read_commit(clean->id.hex());
    EXPECT_FALSE(unmarked->conflicted);
    EXPECT_EQ(unmarked->message, "mine\n\nChange-Id: keep\n");
    EXPECT_EQ(unmarked->tree_id, git.rev(mine + "^{tree}"));
    // Onto a head that still conflicts, it stays conflicted, without nesting
    // the layout.
    auto still = rebase::cherry_pick(repo, picked->id, onto, true);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->kind, Kind::Conflicted);
    // Side 1 is again the tree of the original change and not the layout tree of the commit being
    // replayed.
    EXPECT_EQ(git.rev(still->id.hex() + ":.conflict-side-1"), git.rev(mine + "^{tree}"));
    EXPECT_EQ(git.git_line({"ls-tree", "--name-only", still->id.hex() + ":.auto-resolution"}), "shared.txt\nt.txt");
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(RebaseTest, CherryPickParentsAndMergeCommits)
{
    std::string c = commit_on("c", "c", {{"c.txt", "c\n"}});
    AgentRepo repo = open();
    std::vector<ObjectId> own{oid(base)};
    // The parents are the same and force is off, so the commit itself is returned and nothing is
    // rewritten. With force, below, a new commit with the same tree comes out.
    auto same = rebase::cherry_pick(repo, oid(c), own, false);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->kind, Kind::Unchanged);
    EXPECT_EQ(same->id.hex(), c);
    auto forced = rebase::cherry_pick(repo, oid(c), own, true);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->kind, Kind::Picked);
    EXPECT_NE(forced->id.hex(), c);
    EXPECT_EQ(git.rev(forced->id.hex() + "^{tree}"), git.rev(c + "^{tree}"));

    // A merge of two clean parents replayed onto a third commit: only the
    // merge's own change (m.txt) is carried over.
    git.git({"checkout", "-q", "-b", "left", base});
    std::string left = git.commit("left", {{"l.txt", "l\n"}});
    git.git({"checkout", "-q", "-b", "right", base});
    std::string right = git.commit("right", {{"r.txt", "r\n"}});
    // Stopping before the commit lets m.txt be staged into the merge itself. The commit that
    // follows still gets two parents, right and then left.
    git.git({"merge", "-q", "--no-commit", "left"});
    git.write("m.txt", "m\n");
    git.git({"add", "m.txt"});
    git.git({"commit", "-q", "-m", "merge"});
    std::string m = git.rev("HEAD");
    std::vector<ObjectId> onto{oid(c)};
    auto replayed = rebase::cherry_pick(repo, oid(m), onto, false);
    ASSERT_TRUE(replayed) << replayed.error().to_string();
    EXPECT_EQ(replayed->kind, Kind::Picked);
    // Merging the parents gives l.txt, r.txt and shared.txt; against that, the merge commit adds
    // only m.txt. Put on c, this makes c.txt, m.txt and shared.txt, without the files of left or
    // right.
    EXPECT_EQ(git.git_line({"ls-tree", "--name-only", replayed->id.hex()}), "c.txt\nm.txt\nshared.txt");

    std::vector<ObjectId> none;
    // No commits means no tree at all, which is a success and differs from an empty tree.
    EXPECT_EQ(*rebase::merged_tree_from_commits(repo, none), std::nullopt);
    std::vector<ObjectId> both{oid(left), oid(right)};
    EXPECT_EQ(git.git_line({"ls-tree", "--name-only", (*rebase::merged_tree_from_commits(repo, both))->hex()}),
              "l.txt\nr.txt\nshared.txt");
    git.git({"checkout", "-q", "-b", "x", base});
    std::string x = git.commit("x", {{"shared.txt", "X\n"}});
    git.git({"checkout", "-q", "-b", "y", base});
    std::string y = git.commit("y", {{"shared.txt", "Y\n"}});
    // Both sides replace the content of shared.txt differently. Here the merge reports an error;
    // no conflict layout is returned for parents that clash.
    std::vector<ObjectId> clash{oid(x), oid(y)};
    EXPECT_EQ(rebase::merged_tree_from_commits(repo, clash).error().to_string(), "failed to merge parent trees");
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(RebaseTest, NewCommitOnABranchRestacksOnlyItsDirectDependents)
{
    AgentRepo repo = open();
    ASSERT_TRUE(branch::create_branch(repo, "a", std::nullopt));
    // Writes the whole index as a tree, so files pile up from call to call: the tree for b1 also
    // holds a1, and the one for c1 holds both. This matches the stacking of the branches.
    auto tree_with = [&](const std::string& name) {
        git.write(name, name + "\n");
        git.git({"add", name});
        return oid(git.git_line({"write-tree"}));
    };
    std::string a1 = *commit::create_commit_on_branch(repo, "a", tree_with("a1"), "a1");
    // Naming a as the parent makes b its dependent; c is stacked on b in the same way.
    ASSERT_TRUE(branch::create_branch(repo, "b", std::string("a")));
    std::string b1 = *commit::create_commit_on_branch(repo, "b", tree_with("b1"), "b1");
    ASSERT_TRUE(branch::create_branch(repo, "c", std::string("b")));
    std::string c1 = *commit::create_commit_on_branch(repo, "c", tree_with("c1"), "c1");
    // Takes the files of b and c out of the index, or the tree for a2 would carry them and a would
    // seem to have made those changes itself.
    git.git({"rm", "-q", "--cached", "b1", "c1"});
    std::string a2 = *commit::create_commit_on_branch(repo, "a", tree_with("a2"), "a2");
    EXPECT_EQ(parents_of(a2), a1);

    // Committing to a left b on its old head, so the dependents are moved by this separate call.
    auto moved = rebase::rebase_dependents(repo, "a");
    ASSERT_TRUE(moved) << moved.error().to_string();
    ASSERT_EQ(moved->size(), 1u);
    EXPECT_EQ((*moved)[0].branch, "b");
    EXPECT_EQ((*moved)[0].old_head, b1);
    std::string b2 = git.rev("refs/agent/branches/b");
    EXPECT_EQ((*moved)[0].new_head, b2);
    EXPECT_EQ(parents_of(b2), a2);
    // The commit id changes with the new parent, but the change id stays and ties b2 to b1.
    EXPECT_EQ(change_id_of(b2), change_id_of(b1));
    // Between a1 and b1 only the file b1 was added. Replayed onto a2, which holds a1, a2 and
    // shared.txt, it gives these four files.
    EXPECT_EQ(git.git_line({"ls-tree", "--name-only", b2}), "a1\na2\nb1\nshared.txt");
    EXPECT_EQ(git.rev("refs/agent/branches/c"), c1);  // stacked on b, not moved by this call
    EXPECT_EQ(git.fsck(), "");
}

}  // namespace
}  // namespace pelunox::agent_core::test

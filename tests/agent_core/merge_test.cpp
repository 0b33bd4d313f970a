// Merge bases (against git merge-base where the search agrees with it, and
// pinned where it does not) and the workspace commit.

#include "agent-core/src/merge.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using merge::find_merge_base;

// Helpers that put the engine's search and the git command side by side on the same history;
// WorkspaceTest builds on them too.
class MergeTest : public RepoTest {
protected:
    // Opens the repository afresh on each call, so commits git wrote a moment ago are there to
    // search. A failed search and unrelated histories both come back as nullopt; the EXPECT_TRUE
    // tells them apart, since only an error fails it.
    std::optional<std::string> base_of(const std::string& a, const std::string& b)
    {
        AgentRepo repo = open();
        auto found = find_merge_base(repo, oid(a), oid(b));
        EXPECT_TRUE(found) << found.error().to_string();
        // Two layers: the outer one is empty on an error, the inner one when the commits share no
        // ancestor.
        if (!found || !*found)
            return std::nullopt;
        return (*found)->hex();
    }
    std::string git_base(const std::string& a, const std::string& b) { return git.git_line({"merge-base", a, b}); }
    // A merge commit of the current branch with `other`, resolved on ours.
    std::string merge_in(const std::string& other, const std::string& message)
    {
        // The ours strategy keeps the current tree, so the merge can't stop on a conflict, and
        // --no-ff forces a real merge commit. The parent order matters to the tests below: the
        // current head comes first, `other` last.
        git.git({"merge", "-q", "--no-ff", "-s", "ours", "-m", message, other});
        return git.rev("HEAD");
    }
};

// The order is that of full ref names, not of the names returned. '/' sorts before 'q', so
// refs/agent/branchesque comes after everything under refs/agent/branches/; sorted by returned
// name it would stand between mid and zeta.
TEST_F(MergeTest, ListsDirectVirtualBranchesInNameOrder)
{
    std::string c = git.commit("c");
    AgentRepo repo = open();
    EXPECT_TRUE(merge::list_agent_branches(repo)->empty());
    for (const char* name : {"zeta", "alpha/one", "mid"})
        git.git({"update-ref", std::string("refs/agent/branches/") + name, c});
    git.git({"pack-refs", "--all"});  // some packed, some loose
    git.git({"update-ref", "refs/agent/branches/beta", c});
    // Shares the prefix up to the slash, but isn't in the folder: it is listed, under its full ref
    // name. The symbolic ref and refs/agent/other/x below are left out.
    git.git({"update-ref", "refs/agent/branchesque", c});
    git.git({"symbolic-ref", "refs/agent/branches/sym", "refs/heads/main"});
    git.git({"update-ref", "refs/agent/other/x", c});
    std::vector<std::string> names;
    auto listed = merge::list_agent_branches(repo);
    ASSERT_TRUE(listed);
    for (const auto& [name, tip] : *listed) {
        names.push_back(name);
        EXPECT_EQ(tip.hex(), c);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha/one", "beta", "mid", "zeta", "refs/agent/branchesque"}));
}

TEST_F(MergeTest, ParentsOfCommitsOnly)
{
    std::string c1 = git.commit("c1");
    std::string c2 = git.commit("c2");
    AgentRepo repo = open();
    EXPECT_EQ(merge::commit_parents_public(repo, oid(c2))->at(0).hex(), c1);
    // A root commit gives an empty list, which is a success; the tree and the absent object below
    // give errors instead.
    EXPECT_TRUE(merge::commit_parents(repo, oid(c1))->empty());
    std::string tree = git.rev("HEAD^{tree}");
    EXPECT_EQ(merge::commit_parents(repo, oid(tree)).error().to_string(), "object " + tree + " is not a commit");
    // A well-formed id for which the repository holds no object.
    EXPECT_FALSE(merge::commit_parents(repo, oid(std::string(40, '2'))));
}

TEST_F(MergeTest, AgreesWithGitOnLinearAndForkedHistories)
{
    std::string b = git.commit("b");
    std::string l1 = git.commit("l1");
    std::string l2 = git.commit("l2");
    git.git({"checkout", "-q", "-b", "fork", b});
    std::string f1 = git.commit("f1");
    std::string f2 = git.commit("f2");
    // Ancestor on either side, neighbours, both forks and a commit with itself. Without merges
    // there is just one best common ancestor, so the two must agree: l2 and f2 meet at b, l1 and
    // l2 at l1.
    for (auto [x, y] : {std::pair{l2, b}, {b, l2}, {l1, l2}, {l2, f2}, {f1, l1}, {f2, f2}})
        EXPECT_EQ(base_of(x, y), git_base(x, y)) << x << " " << y;
    git.git({"checkout", "-q", "--orphan", "lonely"});
    std::string other_root = git.commit("other root");
    EXPECT_EQ(base_of(l2, other_root), std::nullopt);
    EXPECT_EQ(git.run({"merge-base", l2, other_root}).status, 1);
}

// Where several common ancestors exist, the answer depends on argument order: the walk starts at
// the second commit, takes its last parent first and stops at the first commit reachable from the
// first argument.
TEST_F(MergeTest, PinsItsOwnAnswerOnHistoriesWithMerges)
{
    // base - x1 and base - y1, then x2 merges y1 into x1 and y2 merges x1 into y1.
    std::string base = git.commit("base");
    std::string x1 = git.commit("x1");
    git.git({"checkout", "-q", "-b", "y", base});
    std::string y1 = git.commit("y1");
    std::string y2 = merge_in(x1, "y2");
    git.git({"checkout", "-q", "-b", "x", x1});
    std::string x2 = merge_in(y1, "x2");
    // From y2 the last parent (x1) is searched first.
    EXPECT_EQ(base_of(x2, y2), x1);
    // x2 has parents x1 and y1, so y1 is tried first, and it is reachable from y2. Swapping the
    // arguments therefore changes the result.
    EXPECT_EQ(base_of(y2, x2), y1);

    // main: base - c; side: base - d; m merges d into c. git answers c (an
    // ancestor of m); the search follows d first and meets base.
    git.git({"checkout", "-q", "-b", "c", base});
    std::string c = git.commit("c");
    git.git({"checkout", "-q", "-b", "d", base});
    std::string d = git.commit("d");
    git.git({"checkout", "-q", "c"});
    std::string m = merge_in(d, "m");
    EXPECT_EQ(git_base(c, m), c);
    // The walk goes from m to d, which c can't reach, then to base, which it can, before c itself
    // is looked at. The result is a common ancestor, but need not be the nearest.
    EXPECT_EQ(base_of(c, m), base);
    EXPECT_EQ(base_of(m, c), c);  // c reachable from m: answered at once
}

TEST_F(MergeTest, LowestMergeBaseTree)
{
    AgentRepo repo = open();
    // With no commits given and none in the repository, the answer is git's well-known empty tree.
    // Once HEAD has a commit, an empty list gives the tree of HEAD, as checked further down.
    EXPECT_EQ(merge::lowest_merge_base_tree(repo, {})->hex(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
    std::string a = git.commit("a", {{"f", "a\n"}});
    std::string b = git.commit("b", {{"f", "b\n"}});
    git.git({"checkout", "-q", "--orphan", "alone"});
    std::string lone = git.commit("lone", {{"g", "g\n"}});
    EXPECT_EQ(merge::lowest_merge_base_tree(repo, {})->hex(), git.rev("HEAD^{tree}"));
    // lone shares no history with the others and stands in the middle on purpose: the search must
    // pass over it, keep b, and still come down to a.
    std::vector<ObjectId> one{oid(b)}, several{oid(b), oid(lone), oid(a)};
    EXPECT_EQ(merge::lowest_merge_base_tree(repo, one)->hex(), git.rev(b + "^{tree}"));
    EXPECT_EQ(merge::lowest_merge_base_tree(repo, several)->hex(), git.rev(a + "^{tree}"));
}

// Three stacks fork from one target. s1 and s2 rewrite the same line of shared.txt and so conflict
// with each other, while s3 only adds a file and merges with either.
class WorkspaceTest : public MergeTest {
protected:
    void SetUp() override
    {
        target = git.commit("target", {{"shared.txt", "one\ntwo\nthree\n"}, {"keep.txt", "k\n"}});
        git.git({"checkout", "-q", "-b", "s1"});
        s1 = git.commit("s1", {{"shared.txt", "one\nTWO-s1\nthree\n"}, {"s1.txt", "1\n"}});
        git.git({"checkout", "-q", "-b", "s2", target});
        s2 = git.commit("s2", {{"shared.txt", "one\nTWO-s2\nthree\n"}});
        git.git({"checkout", "-q", "-b", "s3", target});
        s3 = git.commit("s3", {{"s3.txt", "3\n"}});
    }
    std::string target, s1, s2, s3;
};

TEST_F(WorkspaceTest, NoStacksAndStacksAtTheTarget)
{
    AgentRepo repo = open();
    auto empty = merge::create_workspace_commit(repo, oid(target), {});
    ASSERT_TRUE(empty) << empty.error().to_string();
    std::string w = empty->workspace_commit.hex();
    EXPECT_EQ(git.rev(w + "^{tree}"), git.rev(target + "^{tree}"));
    EXPECT_EQ(git.git_line({"log", "-1", "--format=%P", w}), target);
    EXPECT_TRUE(empty->merged.empty() && empty->conflicting.empty());

    std::vector<merge::Stack> stacks{{std::string("same"), oid(target)}};
    auto same = merge::create_workspace_commit(repo, oid(target), stacks);
    ASSERT_TRUE(same);
    ASSERT_EQ(same->merged.size(), 1u);
    EXPECT_EQ(same->merged[0].name, "same");
    // A stack that sits at the target is still recorded as a parent, so the same id appears twice.
    EXPECT_EQ(git.git_line({"log", "-1", "--format=%P", same->workspace_commit.hex()}), target + " " + target);
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(WorkspaceTest, CleanAndConflictingStacks)
{
    AgentRepo repo = open();
    // Order decides who conflicts: s1 goes in first, so s2 meets its change to line two and loses.
    // The unnamed stack shows that a missing name is carried through to the result.
    std::vector<merge::Stack> stacks{{std::string("s1"), oid(s1)}, {std::string("s3"), oid(s3)}, {std::nullopt, oid(s2)}};
    auto out = merge::create_workspace_commit(repo, oid(target), stacks);
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_EQ(out->merged.size(), 2u);
    EXPECT_EQ(out->merged[1].name, "s3");
    ASSERT_EQ(out->conflicting.size(), 1u);
    EXPECT_EQ(out->conflicting[0].name, std::nullopt);
    EXPECT_EQ(out->conflicting[0].tip.hex(), s2);

    std::string w = out->workspace_commit.hex();
    EXPECT_EQ(git.git({"cat-file", "-p", w}).substr(git.git({"cat-file", "-p", w}).find("\n\n")), "\n\nPeluNox Workspace Commit");
    // The conflicting s2 is a parent as well, although its content was not taken, so its commits
    // stay reachable from the workspace commit.
    EXPECT_EQ(git.git_line({"log", "-1", "--format=%P", w}), target + " " + s1 + " " + s3 + " " + s2);
    EXPECT_EQ(git.git_line({"ls-tree", "--name-only", w}), "keep.txt\ns1.txt\ns3.txt\nshared.txt");
    // The conflict settles on the side merged so far.
    EXPECT_EQ(git.git({"show", w + ":shared.txt"}), "one\nTWO-s1\nthree\n");
    EXPECT_EQ(git.rev("main"), target);
    EXPECT_EQ(git.fsck(), "");

    // A tree id in place of a stack's tip makes the whole call fail; it is not reported as a
    // conflicting stack.
    std::vector<merge::Stack> bad{{std::string("x"), oid(git.rev(target + "^{tree}"))}};
    EXPECT_FALSE(merge::create_workspace_commit(repo, oid(target), bad));
}

}  // namespace
}  // namespace pelunox::agent_core::test

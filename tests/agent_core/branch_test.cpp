// Virtual branches: resolution, creation with and without a base, the active
// branch and the branch another was stacked on.

#include "agent-core/src/branch.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

using pelunox::test::read_text;
using pelunox::test::write_text;

// Runs the branch functions on a real temporary repository and checks the outcome with git itself.
// Fixture tests start from one commit on main, set up references with git commands and call the
// functions through an opened AgentRepo. Virtual branches are references under
// refs/agent/branches/, while the active name and the recorded bases are plain files below
// .git/agent that tests read and write directly. The one test without the fixture needs a
// repository that starts with no commits.
class BranchTest : public RepoTest {
protected:
    // The first commit's id is kept, so that after a further commit a reference at root can be
    // told from one at main's head.
    void SetUp() override { root = git.commit("root", {{"f", "1\n"}}); }
    // Setting up does not create this folder, and tests use its absence as proof that a refused
    // call wrote nothing.
    std::filesystem::path agent() const { return git.path() / ".git" / "agent"; }
    std::string root;
};

TEST_F(BranchTest, ResolutionPrefersDirectVirtualBranches)
{
    std::string second = git.commit("second");
    // The name exists in both namespaces at different commits, root under refs/heads/ and second
    // under refs/agent/branches/, so the id returned tells which one was used.
    git.git({"branch", "same", root});
    git.git({"update-ref", "refs/agent/branches/same", second});
    git.git({"branch", "user-only", root});
    // Following this symbolic reference would give second, main's head. Getting root back means
    // the lookup went on to refs/heads/user-only.
    git.git({"symbolic-ref", "refs/agent/branches/user-only", "refs/heads/main"});
    AgentRepo repo = open();
    EXPECT_EQ(branch::resolve_branch_head(repo, "same")->hex(), second);
    EXPECT_EQ(branch::resolve_branch_head(repo, "user-only")->hex(), root);  // symbolic one skipped
    EXPECT_EQ(branch::resolve_branch_head(repo, "missing"), std::nullopt);
    // Two dots are not allowed in a reference name; such a name gives nullopt, just like an
    // unknown branch.
    EXPECT_EQ(branch::resolve_branch_head(repo, "a..b"), std::nullopt);
}

TEST_F(BranchTest, CreateWithAndWithoutBase)
{
    AgentRepo repo = open();
    // Without a base the branch starts at HEAD's commit and no stacks file is recorded for it.
    auto plain = branch::create_branch(repo, "plain", std::nullopt);
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_EQ(plain->name, "plain");
    EXPECT_EQ(plain->base, std::nullopt);
    EXPECT_EQ(plain->commits_ahead, 0u);
    EXPECT_TRUE(plain->is_virtual);
    EXPECT_EQ(git.rev("refs/agent/branches/plain"), root);
    EXPECT_FALSE(std::filesystem::exists(agent() / "stacks" / "plain"));

    std::string side = git.commit("side");
    // The base is made after the repository was opened, so the lookup must see references that git
    // wrote in the meantime.
    git.git({"update-ref", "refs/agent/branches/base", side});
    auto stacked = branch::create_branch(repo, "team/feature", std::string("base"));
    ASSERT_TRUE(stacked) << stacked.error().to_string();
    EXPECT_EQ(stacked->base, "base");
    EXPECT_EQ(git.rev("refs/agent/branches/team/feature"), side);
    // The slash in the branch name becomes a folder level below stacks, and the file holds the
    // bare base name with no newline.
    EXPECT_EQ(read_text(agent() / "stacks" / "team" / "feature"), "base");
    EXPECT_EQ(*branch::stacked_on(repo, "team/feature"), "base");

    // The refusal of main and master goes by the whole name and its exact case, so names that
    // merely resemble them are accepted.
    for (const char* allowed : {"Main", "main2", "mastery"})
        EXPECT_TRUE(branch::create_branch(repo, allowed, std::nullopt)) << allowed;
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(BranchTest, CreateRefusesAndWritesNothing)
{
    AgentRepo repo = open();
    git.git({"update-ref", "refs/agent/branches/taken", root});
    // main moves past root here, so a "taken" that was overwritten with main's head would no
    // longer equal root.
    std::string next = git.commit("next");
    struct Case {
        std::string name;
        std::optional<std::string> base;
        std::string error;
    };
    const Case cases[] = {
        {"", std::nullopt, "branch name cannot be empty"},
        {"main", std::nullopt, "cannot create virtual branch named 'main'"},
        {"master", std::string("main"), "cannot create virtual branch named 'master'"},
        {"taken", std::string("main"), "branch 'taken' already exists"},
        {"fresh", std::string("nowhere"), "base branch 'nowhere' not found"},
    };
    for (const Case& c : cases) {
        auto made = branch::create_branch(repo, c.name, c.base);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().to_string(), c.error);
    }
    EXPECT_EQ(git.rev("refs/agent/branches/taken"), root);
    // "fresh" is a valid name and only its base is missing; a reference written before the base
    // was looked up would be found here.
    EXPECT_EQ(git.run({"rev-parse", "--verify", "-q", "refs/agent/branches/fresh"}).status, 1);
    EXPECT_FALSE(std::filesystem::exists(agent()));

    // Names that would leave the stacks folder fail the reference-name check
    // before any file is written.
    for (const char* escape : {"../../../outside", "/abs", "a/../../b", "x/./y"}) {
        // A base that resolves is passed on purpose: the stacks file belongs to branches with a
        // base, so only then could the name turn into a path.
        auto made = branch::create_branch(repo, escape, std::string("main"));
        ASSERT_FALSE(made) << escape;
        EXPECT_TRUE(made.error().to_string().starts_with("invalid ref name refs/agent/branches/")) << made.error().to_string();
    }
    EXPECT_FALSE(std::filesystem::exists(agent()));
    // Taken from .git/agent/stacks, three steps up pass agent and .git and end in the working
    // folder, where "../../../outside" would land.
    EXPECT_FALSE(std::filesystem::exists(git.path() / "outside"));
    EXPECT_EQ(next, git.rev("main"));
}

TEST(BranchCreate, WithoutCommitsUsesTheDefaultBranch)
{
    pelunox::test::GitRepo git;
    auto repo = AgentRepo::discover(git.path());
    ASSERT_TRUE(repo);
    EXPECT_EQ(branch::create_branch(*repo, "b", std::nullopt).error().to_string(), "no commits in repository");

    // HEAD names an unborn branch, but the configured default branch has a head.
    std::string trunk = git.commit("on trunk");
    git.git({"branch", "-m", "main", "trunk"});
    git.git({"checkout", "-q", "--orphan", "empty"});
    // The branch was renamed from main, so it can be found only through this setting, which is
    // written after the repository was discovered.
    git.git({"config", "pelunox.project.targetRef", "refs/heads/trunk"});
    auto made = branch::create_branch(*repo, "b", std::nullopt);
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(git.rev("refs/agent/branches/b"), trunk);
}

TEST_F(BranchTest, SetActivePointsHeadWithoutMovingAnyBranch)
{
    std::string ahead = git.commit("ahead");
    git.git({"update-ref", "refs/agent/branches/agent", root});
    AgentRepo repo = open();
    ASSERT_TRUE(branch::set_active_branch(repo, "agent"));
    EXPECT_EQ(read_text(agent() / "active"), "agent");
    // An agent branch: HEAD detached at its head; main stays where it was.
    EXPECT_NE(git.run({"symbolic-ref", "-q", "HEAD"}).status, 0);
    EXPECT_EQ(git.rev("HEAD"), root);
    EXPECT_EQ(git.rev("main"), ahead);
    EXPECT_EQ(git.git_line({"reflog", "show", "-1", "--format=%gs", "HEAD"}), "checkout: moving to agent");
    EXPECT_EQ(branch::active_branch(repo), "agent");
    // HEAD is detached and names no branch, so this name has to come from the recorded state.
    EXPECT_EQ(repo.current_branch(), "agent");
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(agent()))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"active"});  // no temporary file left behind

    // A user branch: HEAD attached to it, as git's checkout leaves it.
    git.git({"branch", "user", root});
    ASSERT_TRUE(branch::set_active_branch(repo, "user"));
    EXPECT_EQ(git.git_line({"symbolic-ref", "HEAD"}), "refs/heads/user");
    EXPECT_EQ(git.rev("user"), root);
    EXPECT_EQ(git.rev("main"), ahead);
    ASSERT_TRUE(branch::set_active_branch(repo, "main"));
    EXPECT_EQ(git.git_line({"symbolic-ref", "HEAD"}), "refs/heads/main");
    EXPECT_EQ(git.rev("main"), ahead);
    EXPECT_EQ(git.rev("user"), root);
    // Makes "user" active again, so that the failed switch below has a known value to leave
    // untouched.
    ASSERT_TRUE(branch::set_active_branch(repo, "user"));

    auto missing = branch::set_active_branch(repo, "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "branch 'missing' not found");
    EXPECT_EQ(read_text(agent() / "active"), "user");

    // A blank file gives an empty string and a missing file gives nullopt, so callers can tell the
    // two apart.
    write_text(agent() / "active", " \n ");
    EXPECT_EQ(branch::active_branch(repo), "");
    std::filesystem::remove(agent() / "active");
    EXPECT_EQ(branch::active_branch(repo), std::nullopt);
    EXPECT_EQ(git.fsck(), "");
}

TEST_F(BranchTest, StackedOnSearchesWhenNoBaseIsRecorded)
{
    // The history is a line, root, a1, b1. The search takes branches whose tip is a true ancestor,
    // so a-twin and c serve as equal tips that must not count.
    std::string a1 = git.commit("a1");
    std::string b1 = git.commit("b1");
    git.git({"update-ref", "refs/agent/branches/a", a1});
    git.git({"update-ref", "refs/agent/branches/a-twin", a1});
    git.git({"update-ref", "refs/agent/branches/b", b1});
    git.git({"update-ref", "refs/agent/branches/c", b1});
    git.git({"update-ref", "refs/agent/branches/0-root", root});
    AgentRepo repo = open();
    // "0-root" comes first in name order and is an ancestor of b as well.
    EXPECT_EQ(*branch::stacked_on(repo, "b"), "0-root");
    EXPECT_EQ(*branch::stacked_on(repo, "a"), "0-root");
    // Same tips are never stacked on each other; nothing below the root.
    EXPECT_EQ(*branch::stacked_on(repo, "0-root"), std::nullopt);
    // An unknown branch is not an error here: the call succeeds and its value is nullopt.
    EXPECT_EQ(*branch::stacked_on(repo, "missing"), std::nullopt);

    // A recorded base wins while it resolves; a stale one falls back.
    write_text(agent() / "stacks" / "b", "a-twin\n");
    // The search alone would give "0-root", so this answer comes from the file, read without its
    // trailing newline.
    EXPECT_EQ(*branch::stacked_on(repo, "b"), "a-twin");
    write_text(agent() / "stacks" / "b", "deleted-branch");
    EXPECT_EQ(*branch::stacked_on(repo, "b"), "0-root");

    // A name that is no valid reference name never becomes a path: the file
    // two folders up is not read.
    write_text(agent() / "escape", "a");
    EXPECT_EQ(*branch::stacked_on(repo, "../escape"), std::nullopt);
}

}  // namespace
}  // namespace pelunox::agent_core::test

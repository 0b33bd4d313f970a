// The per-repository lock: one for a repository and its linked worktrees.

#include <thread>

#include "agent-core/src/repo_lock.hpp"
#include "agent-core/src/worktree.hpp"
#include "fixture.hpp"

namespace pelunox::agent_core::test {
namespace {

TEST_F(RepoTest, OneLockServesTheRepositoryAndItsWorktrees)
{
    std::string head = git.commit("base", {{"f.txt", "f\n"}});
    AgentRepo repo = open();
    pelunox::test::TempDir place;
    ASSERT_TRUE(worktree::create_worktree(repo, "w1", place.path() / "wt", oid(head)));
    auto linked = worktree::open_worktree_repo(place.path() / "wt");
    ASSERT_TRUE(linked);

    auto held = RepositoryLock::acquire(repo);
    ASSERT_TRUE(held);
    std::optional<bool> free_elsewhere;
    std::thread([&] {
        auto attempt = RepositoryLock::try_acquire(*linked);
        free_elsewhere = attempt && attempt->has_value();
    }).join();
    EXPECT_EQ(free_elsewhere, false);

    pelunox::test::GitRepo other;
    auto unrelated = AgentRepo::discover(other.path());
    ASSERT_TRUE(unrelated);
    auto independent = RepositoryLock::try_acquire(*unrelated);
    ASSERT_TRUE(independent);
    EXPECT_TRUE(independent->has_value());

    { auto released = std::move(*held); }
    std::thread([&] {
        auto attempt = RepositoryLock::try_acquire(*linked);
        free_elsewhere = attempt && attempt->has_value();
    }).join();
    EXPECT_EQ(free_elsewhere, true);
}

}  // namespace
}  // namespace pelunox::agent_core::test

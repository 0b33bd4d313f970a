// Every writing operation waits for the repository's lock: while another
// writer holds it, the operation neither finishes nor touches the folder.

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "agent-core/src/repo.hpp"
#include "agent-core/src/repo_lock.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/stash.hpp"
#include "support/git_repo.hpp"

namespace pelunox::git_internal::testing {
namespace {

using test::GitRepo;

TEST(GitLocking, WritersWaitForTheRepositoryLock)
{
    struct Writer {
        std::string name;
        std::function<void(const GitRepo&)> run;
    };
    const std::vector<Writer> writers = {
        {"stash push", [](const GitRepo& r) { (void)git_stash(r.path().string(), "push", std::nullopt); }},
        {"checkout", [](const GitRepo& r) { (void)git_checkout(r.path().string(), "topic", true, std::nullopt); }},
        {"branch", [](const GitRepo& r) { (void)git_branch(r.path().string(), std::string("topic"), std::nullopt); }},
        {"commit_all", [](const GitRepo& r) { (void)commit_all(r.path().string(), "checkpoint"); }},
        {"restore_commit", [](const GitRepo& r) { (void)restore_commit(r.path().string(), "HEAD"); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        GitRepo repo;
        repo.commit("first", {{"a.txt", "a\n"}});
        // The edit gives the writers something to change: a stash or a restore that got past the
        // lock would put "a\n" back.
        repo.write("a.txt", "edited\n");
        auto handle = agent_core::AgentRepo::discover(repo.path());
        ASSERT_TRUE(handle);
        // Declared outside the block on purpose. The destructor of a future from std::async waits
        // for its task, so inside the block it would wait while the lock is still held.
        std::future<void> done;
        {
            auto held = agent_core::RepositoryLock::acquire(*handle);
            ASSERT_TRUE(held);
            done = std::async(std::launch::async, [&] { w.run(repo); });
            EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
            EXPECT_EQ(test::read_text(repo.path() / "a.txt"), "edited\n");
        }
        // With the lock released the writer can finish. Waiting here also keeps repo alive for as
        // long as the thread uses it.
        done.get();
    }
}

}  // namespace
}  // namespace pelunox::git_internal::testing

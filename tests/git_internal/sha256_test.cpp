// A repository with SHA-256 object ids, made with git: the libgit2 the
// engine is built against cannot read it, so every operation says so
// plainly and none of them writes to it.

#include <gtest/gtest.h>

#include "agent-core/src/repo.hpp"
#include "git_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/history.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/stash.hpp"
#include "git_internal/status.hpp"

namespace pelunox::git_internal::testing {
namespace {

using test::GitRepo;

TEST(GitSha256, RefusedPlainlyAndLeftUntouched)
{
    GitRepo repo(false);
    std::filesystem::create_directories(repo.path());
    repo.git({"init", "-q", "--object-format=sha256", "-b", "main", "."});
    std::string head = repo.commit("first", {{"a.txt", "1\n"}});
    ASSERT_EQ(head.size(), 64u);
    const std::string root = repo.path().string();
    const std::string refused = "SHA-256 repositories are not supported";

    auto opened = agent_core::AgentRepo::discover(repo.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), refused);
    auto made = agent_core::AgentRepo::init(repo.path());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), refused);

    for (const Json& view : {git_status(root), git_branches(root), git_log(root), git_commit_files(root, head)}) {
        EXPECT_EQ(view["ok"], false) << view.dump();
        EXPECT_EQ(view["repo"], false) << view.dump();
        EXPECT_EQ(view["error"], refused) << view.dump();
    }
    for (const Json& op : {git_checkout(root, "main", false, {}), git_branch(root, "x", {}),
                           git_stash(root, "push", {})})
        EXPECT_EQ(op, Json({{"ok", false}, {"error", refused}})) << op.dump();
    auto checkpoint = commit_all(root, "checkpoint");
    ASSERT_FALSE(checkpoint);
    EXPECT_EQ(checkpoint.error(), "git init failed in " + root + ": " + refused);

    EXPECT_EQ(repo.rev("HEAD"), head);
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
    EXPECT_EQ(repo.run({"fsck", "--full"}).status, 0);
}

}  // namespace
}  // namespace pelunox::git_internal::testing

// A repository with SHA-256 object ids, made with git: the libgit2 the
// engine is built against cannot read it, so every operation says so
// plainly and none of them writes to it.

#include <gtest/gtest.h>

#include "agent-core/src/repo.hpp"
#include "git_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/diffs.hpp"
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

    // Each refusal names the operation it stopped.
    const std::vector<std::pair<std::string, Json>> views = {
        {"git status", git_status(root)},
        {"git branch list", git_branches(root)},
        {"git log", git_log(root)},
        {"git commit files", git_commit_files(root, head)},
        {"git restore preview", git_restore_preview(root, head)},
        {"git diff", git_diff(root, "")},
    };
    for (const auto& [name, view] : views) {
        EXPECT_EQ(view["ok"], false) << view.dump();
        EXPECT_EQ(view["repo"], false) << view.dump();
        EXPECT_EQ(view["error"], name + " refused: " + refused) << view.dump();
    }
    const std::vector<std::pair<std::string, Json>> writes = {
        {"git checkout", git_checkout(root, "main", false, {})},
        {"git branch", git_branch(root, "x", {})},
        {"git stash push", git_stash(root, "push", {})},
    };
    for (const auto& [name, op] : writes)
        EXPECT_EQ(op, Json({{"ok", false}, {"error", name + " refused: " + refused}})) << op.dump();
    auto checkpoint = commit_all(root, "checkpoint");
    ASSERT_FALSE(checkpoint);
    EXPECT_EQ(checkpoint.error().message(), "git commit refused: " + refused);

    EXPECT_EQ(repo.rev("HEAD"), head);
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
    EXPECT_EQ(repo.run({"fsck", "--full"}).status, 0);
}

}  // namespace
}  // namespace pelunox::git_internal::testing

// Repositories of format version 1, with each extension git writes, and
// those with an extension or version the engine does not know: the first
// read and written as any other (against git's own status after), the
// others refused by name, with nothing written.

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "git_fixture.hpp"
#include "git_internal/branches.hpp"
#include "git_internal/diffs.hpp"
#include "git_internal/history.hpp"
#include "git_internal/repo_access.hpp"
#include "git_internal/stash.hpp"
#include "git_internal/status.hpp"

namespace pelunox::git_internal::testing {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

// main (a.txt, keep.txt, an ignore file) with side beside it, keep.txt
// edited on top.
void history(const GitRepo& r)
{
    r.commit("first", {{"a.txt", "1\n"}, {"keep.txt", "k\n"}, {".gitignore", "*.log\n"}});
    // The branch is made between the two commits, so side stays at "first" with a.txt "1\n" while
    // main goes on to "2\n".
    r.git({"branch", "side"});
    r.commit("second", {{"a.txt", "2\n"}});
    // Left uncommitted. keep.txt is the same in both commits, so a checkout either way has no
    // reason to touch it and must carry the edit along.
    r.write("keep.txt", "k\nedited\n");
}

// The steps of a row build on each other in one repository: the edit to keep.txt has to survive
// both checkouts and the stash for the agent commit to have something to record.
TEST(RepositoryFormat, VersionOneWithEachExtensionGitWritesIsReadAndWritten)
{
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> rows = {
        {"noop", {{"extensions.noop", "anything"}}},
        {"objectFormat sha1", {{"extensions.objectFormat", "sha1"}}},
        {"worktreeConfig", {{"extensions.worktreeConfig", "true"}}},
        {"preciousObjects", {{"extensions.preciousObjects", "true"}}},
        {"partialClone",
         {{"remote.origin.url", "/nowhere"},
          {"remote.origin.promisor", "true"},
          {"extensions.partialClone", "origin"}}},
        {"all of them",
         {{"extensions.objectFormat", "sha1"},
          {"extensions.worktreeConfig", "true"},
          {"extensions.preciousObjects", "true"},
          {"extensions.partialClone", "origin"}}},
    };
    for (const auto& [name, settings] : rows) {
        SCOPED_TRACE(name);
        GitRepo r;
        history(r);
        // The history was made under the format `git init` chose; only the config changes here,
        // before the extensions that version 1 gives their meaning.
        r.git({"config", "core.repositoryFormatVersion", "1"});
        for (const auto& [key, value] : settings)
            r.git({"config", key, value});
        // With the extension on, git puts this key in config.worktree instead of config, so it has
        // to come after the loop above. The row "all of them" turns the extension on without such
        // a key.
        if (name == "worktreeConfig")
            r.git({"config", "--worktree", "core.fileMode", "false"});
        const std::string root = r.path().string();

        const Json status = git_status(root);
        ASSERT_EQ(status["ok"], true) << status.dump();
        EXPECT_EQ(status_lines(status), porcelain_lines(r));
        const Json log = git_log(root);
        ASSERT_EQ(log["ok"], true) << log.dump();
        // main holds "first" and "second"; side adds no commit of its own.
        EXPECT_EQ(log["commits"].size(), 2u);

        const Json there = git_checkout(root, "side", false, {});
        ASSERT_EQ(there["ok"], true) << there.dump();
        EXPECT_EQ(r.git({"symbolic-ref", "HEAD"}), "refs/heads/side\n");
        // a.txt is now side's "1\n" in both index and folder, so the carried edit is the one line
        // left.
        EXPECT_EQ(r.git({"status", "--porcelain"}), " M keep.txt\n");
        ASSERT_EQ(git_checkout(root, "main", false, {})["ok"], true);
        ASSERT_EQ(git_stash(root, "push", std::string("wip"))["ok"], true);
        EXPECT_EQ(r.git({"status", "--porcelain"}), "");
        ASSERT_EQ(git_stash(root, "pop", {})["ok"], true);
        // Two layers to check: the outer result says whether the call failed, the inner optional
        // whether it gave a commit id.
        auto made = commit_all(root, "agent commit");
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_TRUE(made->has_value());
        EXPECT_EQ(r.git({"diff", "--name-only", "HEAD", **made}), "keep.txt\n");
        // keep.txt still counts as modified, so the agent commit moved neither the branch nor the
        // index. That is also why main~1 below is still "first".
        EXPECT_EQ(r.git({"status", "--porcelain"}), " M keep.txt\n");
        // The first commit's files written back.
        const std::string first = r.rev("main~1");
        auto restored = restore_commit(root, first);
        ASSERT_TRUE(restored) << restored.error().message();
        for (const char* rel : {"a.txt", "keep.txt"})
            EXPECT_EQ(test::read_text(r.path() / rel), r.git({"show", first + ":" + rel})) << rel;
        // The edit to keep.txt is gone, as "first" and HEAD both hold "k\n"; a.txt is "1\n"
        // against HEAD's "2\n", and the index still matches HEAD.
        EXPECT_EQ(r.git({"status", "--porcelain"}), " M a.txt\n");
        EXPECT_EQ(r.fsck(), "");
    }
}

// What every view and write answers: ok false, the refusal named, and the
// repository as it was (no agent ref, no stash, files and HEAD unmoved).
TEST(RepositoryFormat, AnUnknownExtensionOrVersionIsRefusedByName)
{
    // The setting to be refused comes last in each row, so git still accepts the repository while
    // it writes the earlier ones. "Refstorage" is expected back in lower case, as git's config
    // keys ignore case, and the known extension beside it must not hide it.
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>> rows = {
        {{{"core.repositoryFormatVersion", "1"}, {"extensions.frobnicate", "true"}},
         "unsupported repository extension 'frobnicate'"},
        {{{"core.repositoryFormatVersion", "1"}, {"extensions.worktreeConfig", "true"}, {"extensions.Refstorage", "x"}},
         "unsupported repository extension 'refstorage'"},
        {{{"core.repositoryFormatVersion", "2"}}, "unsupported repository format version 2"},
    };
    for (const auto& [settings, refusal] : rows) {
        SCOPED_TRACE(refusal);
        GitRepo r;
        // Built before the settings go in, since git itself refuses to work in such a repository
        // afterwards; the checks below read the files directly for the same reason.
        history(r);
        for (const auto& [key, value] : settings)
            r.git({"config", key, value});
        const std::string root = r.path().string();
        const std::string keep = test::read_text(r.path() / "keep.txt");
        // An answer without "error" gives the placeholder text, so a call that wrongly succeeds
        // shows up as a plain mismatch.
        auto error_of = [](const Json& j) { return j.value("error", std::string("(answered ok)")); };
        EXPECT_EQ(error_of(git_status(root)), "git status refused: " + refusal);
        EXPECT_EQ(error_of(git_log(root)), "git log refused: " + refusal);
        EXPECT_EQ(error_of(git_checkout(root, "side", false, {})), "git checkout refused: " + refusal);
        EXPECT_EQ(error_of(git_stash(root, "push", std::string("wip"))), "git stash push refused: " + refusal);
        auto made = commit_all(root, "agent commit");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(), "git commit refused: " + refusal);
        auto restored = restore_commit(root, "side");
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().message(), "git restore refused: " + refusal);
        // Only the refusal itself is looked for here, not the words before it.
        EXPECT_NE(error_of(git_diff(root, "")).find(refusal), std::string::npos);
        // A stash push that went ahead would have put the file back to "k\n".
        EXPECT_EQ(test::read_text(r.path() / "keep.txt"), keep);
        EXPECT_FALSE(fs::exists(r.path() / ".git/refs/agent"));
        // The engine's cache of file ids lives in this folder too, so even the status call must
        // not have created it.
        EXPECT_FALSE(fs::exists(r.path() / ".git/agent"));
        EXPECT_TRUE(fs::exists(r.path() / ".git/HEAD"));
    }
}

}  // namespace
}  // namespace pelunox::git_internal::testing

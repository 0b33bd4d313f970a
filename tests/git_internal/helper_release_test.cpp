// The helper command's last step: once its request is answered, it lets
// libgit2 free what it keeps for the process, and that step loads nothing
// that the request did not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent-core/src/libgit2_api.hpp"
#include "agent-core/src/object_id.hpp"
#include "agent-core/src/repo.hpp"
#include "fresh_process.hpp"
#include "git_internal/tool_requests.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

using git_internal::testing::maps_libgit2;

// Each request answered in a child of a process that has not loaded the
// library, then released as the helper releases it: a request the own
// reader answers, and one that is no operation, leave the library unloaded;
// one the own reader refuses (a configured filter) loads it, and the child
// still ends cleanly when its release is asked for twice.
TEST(GitHelperRelease, ARequestThatNeedsNoLibraryLeavesItUnloaded)
{
    if (maps_libgit2()) {
        // Asked again of a new process of this test alone, which has not.
        git_internal::testing::expect_passes_in_a_fresh_process(
            "GitHelperRelease.ARequestThatNeedsNoLibraryLeavesItUnloaded");
        return;
    }
    struct Row {
        const char* name;
        const char* op;
        bool filter;
        bool loads;
    };
    for (const Row& row : {Row{"a status the own reader answers", "status", false, false},
                           Row{"a request that is no operation", "fetch", false, false},
                           Row{"a status beside a configured filter", "status", true, true}}) {
        SCOPED_TRACE(row.name);
        test::GitRepo repo;
        repo.write("a.txt", "1\n");
        repo.git({"add", "-A"});
        repo.git({"commit", "-qm", "first"});
        repo.write("a.txt", "2\n");
        if (row.filter)
            repo.git({"config", "filter.rot.clean", "cat"});
        const Json request = {{"op", row.op}, {"folder", repo.path().string()}};
        const std::string said = git_internal::testing::answer_of_a_child([&] {
            const std::string answer = git_internal::answer_request(request);
            const bool loaded = maps_libgit2();
            agent_core::release_libgit2();
            agent_core::release_libgit2();
            return std::string{answer.find("a.txt") != std::string::npos ? 'y' : 'n', loaded ? 'y' : 'n',
                               maps_libgit2() ? 'y' : 'n'};
        });
        ASSERT_EQ(said.size(), 3u) << "the child ended without its answer";
        EXPECT_EQ(said[0], std::string(row.op) == "status" ? 'y' : 'n') << "the answer names the changed file";
        EXPECT_EQ(said[1], row.loads ? 'y' : 'n') << "the request loads the library";
        EXPECT_EQ(said[2], row.loads ? 'y' : 'n') << "after its release";
    }
}

// A repository whose objects folder goes once it is opened (its git
// folder's name made to lead elsewhere while a request runs, in the
// subagents' race): the reads through it fail by name and read again once
// the folder is back, and nothing the library made is lost. Run in a new
// process of its own, so that a leak check of an instrumented build, made
// as that process ends, sees what this opening and its reads lost: the
// library loses an object database whose load fails, which before was
// loaded at the first read, after the folder went.
TEST(GitHelperRelease, AnObjectsFolderGoneAfterTheOpeningLosesNothing)
{
    if (std::getenv("PELUNOX_TEST_FRESH_PROCESS") == nullptr) {
        git_internal::testing::expect_passes_in_a_fresh_process(
            "GitHelperRelease.AnObjectsFolderGoneAfterTheOpeningLosesNothing");
        return;
    }
    test::GitRepo repo;
    repo.write("a.txt", "1\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", "first"});
    const auto head = agent_core::ObjectId::parse(repo.git({"rev-parse", "HEAD"}).substr(0, 40));
    ASSERT_TRUE(head);
    {
        auto opened = agent_core::AgentRepo::discover(repo.path());
        ASSERT_TRUE(opened) << opened.error().to_string();
        fs::rename(repo.path() / ".git" / "objects", repo.path() / "objects-away");
        EXPECT_FALSE(opened->commit_tree_id(*head)) << "the commit read with its folder gone";
        EXPECT_FALSE(opened->commit_tree_id(*head)) << "and read again";
        fs::rename(repo.path() / "objects-away", repo.path() / ".git" / "objects");
        EXPECT_TRUE(opened->commit_tree_id(*head)) << "the commit read once its folder is back";
    }
    agent_core::release_libgit2();
}

// The branch graph of the git view on merge-heavy histories made with git:
// every commit reachable from a branch is listed once, with git's parents.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "git_fixture.hpp"
#include "git_internal/branches.hpp"

namespace pelunox::git_internal::testing {
namespace {

using test::GitRepo;

// commit -> its parents, as `git rev-list --parents` gives them.
std::map<std::string, std::vector<std::string>> git_parents(const GitRepo& repo)
{
    // Both maps must agree key for key and parent for parent. The vectors keep git's parent order,
    // so a merge whose two parents are swapped compares as different.
    std::map<std::string, std::vector<std::string>> out;
    // --branches covers only refs/heads, so the agent's branches under refs/agent/branches have to
    // be named by their own glob.
    std::istringstream in(repo.git({"rev-list", "--parents", "--branches", "--glob=refs/agent/branches/*"}));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string id, parent;
        words >> id;
        // Indexing makes the entry even when no parent follows on the line. A root commit thus
        // stands in the map with an empty list, as it does in listed_parents.
        auto& parents = out[id];
        while (words >> parent)
            parents.push_back(parent);
    }
    return out;
}

std::map<std::string, std::vector<std::string>> listed_parents(const Json& answer)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& segment : answer.at("segments"))
        for (const auto& c : segment.at("commits")) {
            std::vector<std::string> parents;
            for (const auto& p : c.at("parents"))
                parents.push_back(p.get<std::string>());
            // emplace leaves an existing entry alone and returns false, so a commit that appears
            // in two segments fails here instead of vanishing into the map.
            EXPECT_TRUE(out.emplace(c.at("id").get<std::string>(), parents).second) << "listed twice: " << c.dump();
        }
    return out;
}

TEST(GitBranchGraph, ListsEveryCommitOfMergedHistories)
{
    struct Case {
        std::string name;
        std::function<void(const GitRepo&)> build;
    };
    const std::vector<Case> cases = {
        {"merged feature branches, deleted after",
         [](const GitRepo& r) {
             r.commit("c1", {{"a", "1\n"}});
             // Each round adds two commits on the feature, one on main and the merge, so with c1
             // the history has nine commits. Once the feature branch is deleted, its two commits
             // can be reached only through the merge's second parent.
             for (const char* f : {"f1", "f2"}) {
                 r.git({"checkout", "-qb", f});
                 r.commit(std::string(f) + " one", {{f, "1\n"}});
                 r.commit(std::string(f) + " two", {{f, "2\n"}});
                 r.git({"checkout", "-q", "main"});
                 r.commit("main moves", {{"a", std::string(f) + "\n"}});
                 r.git({"merge", "-q", "--no-ff", "-m", std::string("merge ") + f, f});
                 r.git({"branch", "-qD", f});
             }
         }},
        {"an octopus and a criss-cross",
         [](const GitRepo& r) {
             r.commit("base", {{"a", "1\n"}});
             for (const char* f : {"x", "y", "z"}) {
                 // Naming main as the start makes x, y and z siblings on base; without it each
                 // branch would grow from the one before.
                 r.git({"checkout", "-qb", f, "main"});
                 r.commit(f, {{f, "1\n"}});
             }
             r.git({"checkout", "-q", "main"});
             r.git({"merge", "-q", "-m", "octopus", "x", "y", "z"});
             r.git({"checkout", "-q", "x"});
             r.git({"merge", "-q", "--no-ff", "-m", "x takes y", "y"});
             r.git({"checkout", "-q", "y"});
             // x has already moved to its merge, so x~1 is the commit x had before. The two merges
             // then have the same two parents in opposite order, which is the criss-cross.
             r.git({"merge", "-q", "--no-ff", "-m", "y takes x", "x~1"});
             r.git({"checkout", "-q", "main"});
         }},
        {"a branch of the agent beside the user's",
         [](const GitRepo& r) {
             std::string base = r.commit("base", {{"a", "1\n"}});
             r.git({"checkout", "-qb", "side"});
             r.commit("side", {{"s", "1\n"}});
             r.git({"checkout", "-q", "main"});
             r.commit("main", {{"m", "1\n"}});
             r.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
             // The agent's branch points at a commit that main and side also reach and has none of
             // its own, so base must still be listed only once.
             r.git({"update-ref", "refs/agent/branches/agent", base});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        c.build(repo);
        Json answer = git_branches(repo.path().string());
        EXPECT_EQ(listed_parents(answer), git_parents(repo));
        size_t index = 0;
        for (const auto& segment : answer.at("segments"))
            EXPECT_EQ(segment.at("index"), index++);
    }
}

}  // namespace
}  // namespace pelunox::git_internal::testing

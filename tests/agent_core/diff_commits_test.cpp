// The commit listing on a history made with git: virtual branches, HEAD and
// local branches (a merge whose sides are all branches), held to
// `git rev-list` for the set of commits and to `git diff-tree` against the
// first parent for the path filter.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agent-core/src/diff.hpp"
#include "agent_core/fixture.hpp"

namespace pelunox::agent_core::diff {
namespace {

class ListCommitsTest : public agent_core::test::RepoTest {
protected:
    std::string virtual_tip;

    void SetUp() override
    {
        git.commit("c1 subject\n\nbody of c1", {{"a.txt", "1\n"}});
        git.commit("c2", {{"b.txt", "2\n"}});
        git.git({"checkout", "-q", "-b", "feature"});
        git.commit("f1", {{"f.txt", "f\n"}});
        git.commit("f2", {{"c/d.txt", "x\n"}});
        git.git({"checkout", "-q", "main"});
        git.commit("c3", {{"a.txt", "3\n"}});
        git.git({"merge", "-q", "--no-ff", "feature", "-m", "merge feature"});
        // A virtual branch on top of the merge, with a CRLF message.
        git.write("a.txt", "agent\n");
        git.git({"add", "-A"});
        std::string tree = git.git_line({"write-tree"});
        virtual_tip = git.git({"commit-tree", tree, "-p", "HEAD"}, "agent work\r\n\r\nmore\r\n").substr(0, 40);
        git.git({"update-ref", "refs/agent/branches/agent-x", virtual_tip});
        git.git({"reset", "-q", "--hard", "HEAD"});
    }

    std::vector<CommitSummary> list(const std::optional<std::string>& path, size_t limit = 1000)
    {
        AgentRepo repo = open();
        auto listed = list_commits(repo, path, limit);
        EXPECT_TRUE(listed) << listed.error().to_string();
        return listed ? *listed : std::vector<CommitSummary>{};
    }

    std::vector<std::string> all_commits()
    {
        std::string out = git.git({"rev-list", "HEAD", "--branches", "--glob=refs/agent/branches/*"});
        std::vector<std::string> ids;
        for (size_t at = 0; at + 40 <= out.size(); at += 41)
            ids.push_back(out.substr(at, 40));
        return ids;
    }

    static std::set<std::string> ids_of(const std::vector<CommitSummary>& list)
    {
        std::set<std::string> ids;
        for (const auto& c : list)
            ids.insert(c.id);
        return ids;
    }
};

TEST_F(ListCommitsTest, ListsTheCommitsGitReachesWithTheirSummaries)
{
    auto listed = list(std::nullopt);
    auto expected = all_commits();
    EXPECT_EQ(ids_of(listed), std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(listed.size(), expected.size());
    ASSERT_FALSE(listed.empty());
    // The virtual branch's segment comes first.
    EXPECT_EQ(listed.front().id, virtual_tip);
    EXPECT_EQ(listed.front().subject, "agent work");
    for (const auto& c : listed) {
        EXPECT_EQ(c.short_id, c.id.substr(0, 7));
        EXPECT_EQ(c.time, std::stoll(git.git_line({"show", "-s", "--format=%ct", c.id})));
        std::string subject = git.git_line({"show", "-s", "--format=%B", c.id});
        EXPECT_EQ(c.subject, subject.substr(0, subject.find_first_of("\r\n"))) << c.id;
    }

    auto first_three = list(std::nullopt, 3);
    ASSERT_EQ(first_three.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(first_three[i].id, listed[i].id);

    AgentRepo repo = open();
    EXPECT_FALSE(list_commits(repo, std::nullopt, 0));
}

// A file's path keeps the commits that changed it; a folder's, those that
// changed a file in it.
TEST_F(ListCommitsTest, PathKeepsCommitsWhoseFirstParentDiffTouchesThePath)
{
    for (std::string path : {"a.txt", "f.txt", "c/d.txt", "c", "none.txt"}) {
        std::set<std::string> expected;
        for (const std::string& id : all_commits()) {
            bool root = git.run({"rev-parse", "-q", "--verify", id + "^"}).status != 0;
            std::string names = root ? git.git({"diff-tree", "-r", "--no-renames", "--name-only", "--root", id})
                                     : git.git({"diff-tree", "-r", "--no-renames", "--name-only", id + "^", id});
            if (("\n" + names).find("\n" + path + "\n") != std::string::npos ||
                ("\n" + names).find("\n" + path + "/") != std::string::npos)
                expected.insert(id);
        }
        EXPECT_EQ(ids_of(list(path)), expected) << path;
    }
    EXPECT_FALSE(list(std::string("c")).empty());
}

// A folder's path spelled as a person or git would (a trailing separator, a
// "./" before it, a doubled separator) keeps what git's own path filter
// keeps; a sibling sharing the name's start and the name in another case
// keep nothing of the folder's.
TEST_F(ListCommitsTest, AFoldersPathInEverySpellingKeepsWhatGitKeeps)
{
    git.commit("beside", {{"cc/e.txt", "e\n"}});
    git.commit("other case", {{"C/e.txt", "e\n"}});
    for (std::string path : {"c", "c/", "./c", "c//d.txt", "./c/./d.txt", "cc", "C", "c/d"}) {
        std::set<std::string> expected;
        for (const std::string& id : all_commits()) {
            bool root = git.run({"rev-parse", "-q", "--verify", id + "^"}).status != 0;
            std::string names = root ? git.git({"diff-tree", "-r", "--name-only", "--root", id, "--", path})
                                     : git.git({"diff-tree", "-r", "--name-only", id + "^", id, "--", path});
            if (!names.empty())
                expected.insert(id);
        }
        EXPECT_EQ(ids_of(list(path)), expected) << path;
    }
}

}  // namespace
}  // namespace pelunox::agent_core::diff

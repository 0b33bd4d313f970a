// git's commit-graph file read back: for histories with merges of two and
// of four parents, written as one file and as a chain of layers, every
// commit's parents equal `git rev-list --parents --all`; a commit made after
// the file was written is not in it, and a damaged or rewriting file is not
// used at all.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent-core/src/commit_graph_file.hpp"
#include "agent-core/src/graph.hpp"
#include "agent_core/fixture.hpp"

namespace pelunox::agent_core {
namespace {

using agent_core::test::oid;

class CommitGraphFileTest : public agent_core::test::RepoTest {
protected:
    std::filesystem::path objects = git.path() / ".git" / "objects";

    // 30 rounds of: two side commits, a merge of both into main, and every
    // fifth round an octopus merge of three more; every round's tip kept.
    void make_history()
    {
        git.commit("root", {{"a.txt", "0\n"}});
        for (int round = 0; round < 30; ++round) {
            std::string r = std::to_string(round);
            git.git({"checkout", "-q", "-b", "side" + r, "main"});
            git.commit("side " + r, {{"s" + r + ".txt", r}});
            git.git({"checkout", "-q", "main"});
            git.commit("main " + r, {{"a.txt", r}});
            if (round % 5 == 0) {
                std::vector<std::string> merge = {"merge", "-q", "--no-edit", "side" + r};
                for (int k = 0; k < 3; ++k) {
                    std::string name = "o" + r + "_" + std::to_string(k);
                    git.git({"checkout", "-q", "-b", name, "main~1"});
                    git.commit(name, {{name + ".txt", name}});
                    merge.push_back(name);
                }
                git.git({"checkout", "-q", "main"});
                git.git(merge);
            } else {
                git.git({"merge", "-q", "--no-edit", "side" + r});
            }
        }
    }

    // Each commit git reaches, with its parents.
    std::map<std::string, std::vector<std::string>> gits_parents() const
    {
        std::map<std::string, std::vector<std::string>> out;
        std::istringstream in(git.git({"rev-list", "--parents", "--all"}));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string id, parent;
            words >> id;
            auto& parents = out[id];
            while (words >> parent)
                parents.push_back(parent);
        }
        return out;
    }

    static std::vector<std::string> hex(const std::vector<ObjectId>& ids)
    {
        std::vector<std::string> out;
        for (const ObjectId& id : ids)
            out.push_back(id.hex());
        return out;
    }
};

TEST_F(CommitGraphFileTest, ParentsEqualGitsInOneFileAndInAChain)
{
    make_history();
    const auto expected = gits_parents();
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> writes;
    };
    const std::vector<Case> cases = {
        {"one file", {{"commit-graph", "write", "--reachable"}}},
        // The first layer holds the older half; the second the rest.
        {"chain of two layers", {{"commit-graph", "write", "--split=no-merge", "--reachable"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(objects / "info" / "commit-graphs");
        std::filesystem::remove(objects / "info" / "commit-graph");
        if (c.name == "chain of two layers") {
            // A first layer written while main was 10 rounds younger.
            git.git({"update-ref", "refs/old", "main~20"});
            git.git({"commit-graph", "write", "--split=no-merge", "--stdin-commits"}, git.rev("refs/old") + "\n");
            git.git({"update-ref", "-d", "refs/old"});
        }
        for (const auto& args : c.writes)
            git.git(args);
        if (c.name == "chain of two layers") {
            std::ifstream chain(objects / "info" / "commit-graphs" / "commit-graph-chain");
            int layers = 0;
            for (std::string line; std::getline(chain, line);)
                ++layers;
            ASSERT_EQ(layers, 2);
        }
        auto file = CommitGraphFile::open(objects);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->commits(), expected.size());
        for (const auto& [id, parents] : expected) {
            auto read = file->parents(oid(id));
            ASSERT_TRUE(read) << id;
            EXPECT_EQ(hex(*read), parents) << id;
        }
    }

    // A commit made afterwards is read from its object; the graph of the
    // history still equals git's.
    std::string later = git.commit("after the file", {{"later.txt", "l\n"}});
    auto file = CommitGraphFile::open(objects);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->parents(oid(later)));
    AgentRepo repo = open();
    auto graph = graph::Graph::from_tips(repo, std::vector<std::pair<std::string, ObjectId>>{{"main", oid(later)}},
                                         graph::Graph::Reach::EveryCommit);
    ASSERT_TRUE(graph) << graph.error().to_string();
    std::istringstream reached(git.git({"rev-list", "main"}));
    const auto now = gits_parents();
    size_t commits = 0;
    for (std::string id; std::getline(reached, id); ++commits) {
        const graph::Commit* commit = graph->find_commit(oid(id));
        ASSERT_TRUE(commit) << id;
        EXPECT_EQ(hex(commit->parents), now.at(id)) << id;
    }
    EXPECT_EQ(commits, expected.size() + 1);  // every branch was merged into main
}

// A file that is cut short, has another signature or version, or belongs
// to a shallow or grafted repository, is not used.
TEST_F(CommitGraphFileTest, ADamagedOrRewritingFileIsNotUsed)
{
    make_history();
    git.git({"commit-graph", "write", "--reachable"});
    const std::filesystem::path path = objects / "info" / "commit-graph";
    std::string good;
    {
        std::ifstream in(path, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_TRUE(CommitGraphFile::open(objects));
    auto write = [&](const std::string& bytes) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    const std::vector<std::pair<std::string, std::function<std::string()>>> damages = {
        {"cut in the header", [&] { return good.substr(0, 6); }},
        {"cut in the chunk table", [&] { return good.substr(0, 30); }},
        {"cut in the commit data", [&] { return good.substr(0, good.size() / 2); }},
        {"another signature", [&] { return "XGPH" + good.substr(4); }},
        {"another version",
         [&] {
             std::string s = good;
             s[4] = 2;
             return s;
         }},
        {"another hash",
         [&] {
             std::string s = good;
             s[5] = 2;
             return s;
         }},
        {"empty", [] { return std::string(); }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        write(damage());
        EXPECT_FALSE(CommitGraphFile::open(objects));
    }
    write(good);
    for (const std::filesystem::path& rewrites : {git.path() / ".git" / "shallow", objects / "info" / "grafts"}) {
        SCOPED_TRACE(rewrites.string());
        std::ofstream(rewrites) << git.rev("main~3") << "\n";
        EXPECT_FALSE(CommitGraphFile::open(objects));
        std::filesystem::remove(rewrites);
    }
    EXPECT_TRUE(CommitGraphFile::open(objects));
}

}  // namespace
}  // namespace pelunox::agent_core

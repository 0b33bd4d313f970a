// The commit graph on histories made with git: segments, edges, generations
// and refs by the rules of the graph, and commits_between holding the same
// commits as `git rev-list base..tip`, parents before children.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent-core/src/graph.hpp"
#include "agent_core/fixture.hpp"

namespace pelunox::agent_core::graph {
namespace {

using agent_core::test::oid;

class GraphTest : public agent_core::test::RepoTest {
protected:
    std::string empty_tree = git.git({"mktree"}, "").substr(0, 40);

    // A commit with the empty tree and the given parents.
    ObjectId make(const std::string& message, const std::vector<ObjectId>& parents = {})
    {
        std::vector<std::string> args{"commit-tree", empty_tree, "-m", message};
        for (const ObjectId& p : parents) {
            args.push_back("-p");
            args.push_back(p.hex());
        }
        return oid(git.git_line(args));
    }

    Graph build(const std::vector<std::pair<std::string, ObjectId>>& tips)
    {
        AgentRepo repo = open();
        auto graph = Graph::from_tips(repo, tips);
        EXPECT_TRUE(graph) << graph.error().to_string();
        return graph ? std::move(*graph) : Graph();
    }

    static std::vector<ObjectId> ids(const Segment& s)
    {
        std::vector<ObjectId> out;
        for (const Commit& c : s.commits)
            out.push_back(c.id);
        return out;
    }

    // Every edge leads from a newer layer to an older one, and the
    // topological order puts each edge's source first.
    static void expect_layers_consistent(const Graph& g)
    {
        auto order = topo_order_of(g);
        ASSERT_EQ(order.size(), g.node_count());
        std::vector<size_t> position(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            position[order[i]] = i;
        auto segments = g.segments();
        for (const GraphEdge& e : g.edges()) {
            EXPECT_LT(position[e.source], position[e.target]);
            EXPECT_GT(segments[e.target]->generation, segments[e.source]->generation);
            EXPECT_EQ(e.weight.src, segments[e.source]->commits.size() - 1);
            EXPECT_EQ(e.weight.dst, 0u);
        }
        for (const Segment* s : segments)
            for (const Commit& c : s->commits)
                EXPECT_EQ(c.flags, c.refs.empty() ? CommitFlags::NotInRemote : CommitFlags::None);
    }

    // commits_between holds what git rev-list holds, each after its parents.
    void expect_between_like_git(const Graph& g, const ObjectId& base, const ObjectId& tip)
    {
        auto between = g.commits_between(base, tip);
        std::set<std::string> ours, theirs;
        for (const ObjectId& id : between)
            ours.insert(id.hex());
        std::string listed = git.git({"rev-list", base.hex() + ".." + tip.hex()});
        for (std::string_view line : split(listed))
            theirs.insert(std::string(line));
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ours.size(), between.size()) << "a commit was returned twice";
        for (size_t i = 0; i < between.size(); ++i) {
            const Commit* c = g.find_commit(between[i]);
            if (!c)
                continue;
            for (const ObjectId& p : c->parents) {
                auto at = std::find(between.begin(), between.end(), p);
                if (at != between.end()) {
                    EXPECT_LT(static_cast<size_t>(at - between.begin()), i) << "parent after child";
                }
            }
        }
    }

    static std::vector<std::string_view> split(std::string_view text)
    {
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            size_t nl = text.find('\n');
            lines.push_back(text.substr(0, nl));
            text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        }
        return lines;
    }
};

TEST_F(GraphTest, NoTipsGiveTheEmptyGraph)
{
    Graph g = build({});
    EXPECT_TRUE(g.segments().empty());
    EXPECT_TRUE(g.edges().empty());
    EXPECT_TRUE(Graph().segments().empty());
}

TEST_F(GraphTest, LinearHistoryIsOneSegmentAndSharedTipsOneRun)
{
    ObjectId c1 = make("one");
    ObjectId c2 = make("two", {c1});
    ObjectId c3 = make("three", {c2});

    Graph g = build({{"main", c3}, {"alias", c3}});
    ASSERT_EQ(g.segments().size(), 1u);
    const Segment& s = *g.segments()[0];
    EXPECT_EQ(s.id, 0u);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(ids(s), (std::vector<ObjectId>{c3, c2, c1}));
    EXPECT_EQ(s.ref_info, (RefInfo{"main", c3}));
    EXPECT_EQ(s.commits[0].refs, (std::vector<RefInfo>{{"main", c3}, {"alias", c3}}));
    EXPECT_EQ(s.commits[1].parents, std::vector<ObjectId>{c1});
    EXPECT_TRUE(s.commits[2].parents.empty());
    expect_layers_consistent(g);
    expect_between_like_git(g, c1, c3);
    EXPECT_TRUE(g.commits_between(c3, c3).empty());
}

TEST_F(GraphTest, ForkAndAncestorTipsStartTheirOwnSegments)
{
    ObjectId c1 = make("one");
    ObjectId c2 = make("two", {c1});
    ObjectId c3 = make("three", {c2});
    ObjectId f1 = make("feature one", {c2});
    ObjectId f2 = make("feature two", {f1});

    Graph g = build({{"main", c3}, {"feature", f2}, {"old", c1}});
    auto segments = g.segments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(ids(*segments[0]), (std::vector<ObjectId>{c3, c2}));  // stops before the tip "old"
    EXPECT_EQ(ids(*segments[1]), (std::vector<ObjectId>{f2, f1}));  // stops before main's commit
    EXPECT_EQ(ids(*segments[2]), std::vector<ObjectId>{c1});
    EXPECT_EQ(segments[2]->ref_info, (RefInfo{"old", c1}));
    EXPECT_EQ(segments[0]->generation, 2u);
    EXPECT_EQ(segments[1]->generation, 1u);
    EXPECT_EQ(segments[2]->generation, 3u);

    ASSERT_EQ(g.edges().size(), 2u);
    // The feature's edge points at main's segment with dst 0 although the
    // fork commit is main's second commit.
    EXPECT_EQ(g.edges()[0].source, 0u);
    EXPECT_EQ(g.edges()[0].target, 2u);
    EXPECT_EQ(g.edges()[1].source, 1u);
    EXPECT_EQ(g.edges()[1].target, 0u);
    EXPECT_EQ(g.edges()[1].weight.parent_index, 0u);
    expect_layers_consistent(g);
    expect_between_like_git(g, c3, f2);
    expect_between_like_git(g, f2, c3);  // base not an ancestor of the tip
}

TEST_F(GraphTest, MergeEndsItsSegmentAndFollowsOnlyTippedParents)
{
    ObjectId c1 = make("one");
    ObjectId c2 = make("two", {c1});
    ObjectId c3 = make("three", {c2});
    ObjectId f1 = make("feature one", {c2});
    ObjectId f2 = make("feature two", {f1});
    ObjectId m = make("merge", {c3, f2});

    Graph g = build({{"main", m}, {"feature", f2}});
    auto segments = g.segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(ids(*segments[0]), std::vector<ObjectId>{m});
    // The feature's run goes down to the root; main's first parent c3 is in
    // no run, so it belongs to no segment.
    EXPECT_EQ(ids(*segments[1]), (std::vector<ObjectId>{f2, f1, c2, c1}));
    EXPECT_EQ(g.find_commit(c3), nullptr);
    ASSERT_EQ(g.edges().size(), 1u);
    EXPECT_EQ(g.edges()[0].weight.parent_index, 1u);
    expect_layers_consistent(g);

    // c3 lies just outside the graph and is returned without its parents;
    // the last parent's history comes first.
    auto between = g.commits_between(c2, m);
    EXPECT_EQ(between, (std::vector<ObjectId>{f1, f2, c3, m}));
    expect_between_like_git(g, c2, m);

    Graph both = build({{"main", m}, {"main-before", c3}, {"feature", f2}});
    EXPECT_EQ(both.edges().size(), 3u);
    expect_layers_consistent(both);
    expect_between_like_git(both, c1, m);
}

TEST_F(GraphTest, UnreadableCommitFailsTheBuild)
{
    ObjectId c1 = make("one");
    AgentRepo repo = open();
    std::vector<std::pair<std::string, ObjectId>> tips{{"main", c1}, {"tree", oid(empty_tree)}};
    auto graph = Graph::from_tips(repo, tips);
    ASSERT_FALSE(graph);
    EXPECT_NE(graph.error().to_string().find("is not a commit"), std::string::npos) << graph.error().to_string();
}

// The lazy walk of a history view lists the tips' runs exactly as the
// graph's segments hold them, then every other reachable commit once, and
// a walk stopped early has read only what it listed (a commit below the
// stop may be missing altogether).
TEST_F(GraphTest, LogOrderWalkListsTheSegmentsFirstAndReadsNoFurther)
{
    ObjectId root = make("root");
    ObjectId a1 = make("a1", {root});
    ObjectId b1 = make("b1", {root});
    ObjectId b2 = make("b2", {b1});
    ObjectId m = make("merge", {a1, b2});
    ObjectId top = make("top", {m});
    ObjectId side = make("side", {b1});
    const std::vector<std::pair<std::string, ObjectId>> tips = {{"refs/heads/main", top}, {"refs/heads/side", side}};

    Graph g = build(tips);
    std::vector<ObjectId> from_segments;
    for (const Segment* s : g.segments())
        for (const ObjectId& id : ids(*s))
            from_segments.push_back(id);
    AgentRepo repo = open();
    std::vector<ObjectId> walked;
    ASSERT_TRUE(walk_in_log_order(repo, tips, [&](const ObjectId& id) -> Result<bool> {
        walked.push_back(id);
        return false;
    }));
    ASSERT_GE(walked.size(), from_segments.size());
    EXPECT_EQ(std::vector<ObjectId>(walked.begin(), walked.begin() + from_segments.size()), from_segments);
    EXPECT_EQ(std::set<ObjectId>(walked.begin(), walked.end()), (std::set<ObjectId>{root, a1, b1, b2, m, top, side}));
    EXPECT_EQ(walked.size(), 7u);

    // The objects below the first two listed are gone: a walk that stops
    // there never asks for them.
    std::vector<ObjectId> first_two;
    for (const ObjectId& id : {a1, b2, b1, root}) {
        std::string hex = id.hex();
        std::filesystem::remove(git.path() / ".git/objects" / hex.substr(0, 2) / hex.substr(2));
    }
    AgentRepo again = open();
    ASSERT_TRUE(walk_in_log_order(again, tips, [&](const ObjectId& id) -> Result<bool> {
        first_two.push_back(id);
        return first_two.size() == 2;
    }));
    EXPECT_EQ(first_two, (std::vector<ObjectId>{top, m}));
}

}  // namespace
}  // namespace pelunox::agent_core::graph

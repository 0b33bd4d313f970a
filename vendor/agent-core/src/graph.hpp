#pragma once
// The commit graph of a few named tips: runs of commits ("segments") that
// start at a tip and follow single parents, joined by edges from the
// segment holding a child to the segment holding its parent, with a layer
// number per segment. Built, read and dropped within one call of its user.

#include <functional>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent-core/src/object_id.hpp"
#include "core/error.hpp"

namespace pelunox::agent_core {
class AgentRepo;
}

namespace pelunox::agent_core::graph {

enum class CommitFlags : uint8_t {
    None = 0,
    NotInRemote = 1,
    InWorkspace = 2,
    Integrated = 4,
    ShallowBoundary = 8,
};

constexpr CommitFlags operator|(CommitFlags a, CommitFlags b)
{
    return static_cast<CommitFlags>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool has_flag(CommitFlags set, CommitFlags flag)
{
    return (static_cast<uint8_t>(set) & static_cast<uint8_t>(flag)) != 0;
}

// A tip as it was given: its name, used as is, and its commit.
struct RefInfo {
    std::string ref_name;
    ObjectId commit_id;

    friend bool operator==(const RefInfo&, const RefInfo&) = default;
};

struct Commit {
    ObjectId id;
    CommitFlags flags = CommitFlags::None;  // NotInRemote unless a tip points here
    std::vector<RefInfo> refs;              // the tips at this commit, in the order given
    std::vector<ObjectId> parents;          // in commit order
};

struct Segment {
    uint32_t id = 0;          // its node index
    size_t generation = 0;    // layer number, at least 1
    std::optional<RefInfo> ref_info;  // the tip that starts it
    std::vector<Commit> commits;      // newest first, each the single parent of the one before
};

// The weight of an edge from the segment of a child to the segment of its
// parent.
struct Edge {
    size_t src = 0;           // index of the child in its segment (always the last)
    size_t dst = 0;           // always 0
    size_t parent_index = 0;  // position of the parent among the child's parents
};

struct GraphEdge {
    uint32_t source = 0;
    uint32_t target = 0;
    Edge weight;
};

class Graph {
public:
    // The empty graph.
    Graph() = default;

    // Which commits the segments hold: only the runs that start at the tips
    // (the engine's own branch work), or every commit reachable from a tip
    // (a view of the history), the commits no tip's run reaches in unnamed
    // segments of their own.
    enum class Reach { TipRuns, EveryCommit };

    // Reads every commit reachable from the tips and builds the segments,
    // edges and generations; an unreadable commit fails the build with the
    // error of merge::commit_parents.
    static Result<Graph> from_tips(const AgentRepo& repo, std::span<const std::pair<std::string, ObjectId>> tips,
                                   Reach reach = Reach::TipRuns);

    // The segments in node (creation) order.
    std::vector<const Segment*> segments() const;
    const std::vector<GraphEdge>& edges() const { return edges_; }
    size_t node_count() const { return nodes_.size(); }

    // The commits reachable from `tip` and not from `base`, parents before
    // children; among a commit's parents the last parent's history first.
    std::vector<ObjectId> commits_between(const ObjectId& base, const ObjectId& tip) const;

    // The commit with this id when a segment holds it.
    const Commit* find_commit(const ObjectId& id) const;

private:
    friend std::vector<uint32_t> topo_order_of(const Graph& graph);

    std::vector<Segment> nodes_;
    std::vector<GraphEdge> edges_;
    std::vector<std::vector<size_t>> outgoing_;  // per node: indices into edges_
    // Every commit read while building: its parents until they move into
    // its segment, whether a tip points at it, and its place in a segment.
    struct Place {
        static constexpr uint32_t none = UINT32_MAX;
        std::vector<ObjectId> parents;
        uint32_t segment = none;
        uint32_t index = 0;
        bool tip = false;
        bool in_segment() const { return segment != none; }
    };
    std::unordered_map<ObjectId, Place> where_;
};

// Visits the commits in the order a view of the history lists them: those
// of Graph::from_tips(repo, tips).segments() (each tip's run, in the order
// of the tips), then the history below the runs, depth first along first
// parents, from the last run's end back to the first's. Each commit's
// parents are read only as the walk reaches it (a shallow boundary, a graft
// or a replacement as git shows them), so a visit that answers true (stop)
// early reads no more of the history than it listed.
Result<void> walk_in_log_order(const AgentRepo& repo, std::span<const std::pair<std::string, ObjectId>> tips,
                               const std::function<Result<bool>(const ObjectId&)>& visit);

// Node indices such that every edge's source comes before its target.
std::vector<uint32_t> topo_order_of(const Graph& graph);

// Adds `start` and every ancestor reachable through the parent lists the
// segments hold (and the ids of parents just outside them) to `out`.
void collect_ancestors(const Graph& graph, const ObjectId& start, std::unordered_set<ObjectId>& out);

}  // namespace pelunox::agent_core::graph

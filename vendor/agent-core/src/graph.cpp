#include "agent-core/src/graph.hpp"

#include <algorithm>

#include "agent-core/src/merge.hpp"
#include "agent-core/src/repo.hpp"

namespace pelunox::agent_core::graph {

Result<Graph> Graph::from_tips(const AgentRepo& repo, std::span<const std::pair<std::string, ObjectId>> tips)
{
    // Parents of every commit reachable from the tips, each read once.
    std::unordered_map<ObjectId, std::vector<ObjectId>> parents_of;
    std::vector<ObjectId> stack;
    for (const auto& tip : tips)
        stack.push_back(tip.second);
    while (!stack.empty()) {
        ObjectId id = stack.back();
        stack.pop_back();
        if (parents_of.contains(id))
            continue;
        auto parents = TRY(merge::commit_parents(repo, id));
        for (const ObjectId& p : parents)
            stack.push_back(p);
        parents_of.emplace(id, std::move(parents));
    }

    std::unordered_map<ObjectId, std::vector<RefInfo>> tips_at;
    for (const auto& [name, id] : tips)
        tips_at[id].push_back({name, id});
    auto parents_at = [&](const ObjectId& id) {
        auto it = parents_of.find(id);
        return it == parents_of.end() ? std::vector<ObjectId>{} : it->second;
    };

    Graph g;
    for (const auto& tip : tips) {
        std::vector<Commit> run;
        ObjectId at = tip.second;
        for (;;) {
            if (g.where_.contains(at))
                break;
            auto tip_it = tips_at.find(at);
            if (tip_it != tips_at.end() && !run.empty())
                break;
            Commit c;
            c.id = at;
            c.parents = parents_at(at);
            if (tip_it != tips_at.end())
                c.refs = tip_it->second;
            else
                c.flags = CommitFlags::NotInRemote;
            run.push_back(std::move(c));
            const auto& parents = run.back().parents;
            if (parents.size() != 1 || g.where_.contains(parents[0]) || tips_at.contains(parents[0]))
                break;
            at = parents[0];
        }
        if (run.empty())
            continue;
        Segment s;
        s.id = static_cast<uint32_t>(g.nodes_.size());
        s.ref_info = tips_at.at(run.front().id).front();
        for (uint32_t i = 0; i < run.size(); ++i)
            g.where_.emplace(run[i].id, std::make_pair(s.id, i));
        s.commits = std::move(run);
        g.nodes_.push_back(std::move(s));
    }

    g.outgoing_.resize(g.nodes_.size());
    for (const Segment& s : g.nodes_) {
        const Commit& last = s.commits.back();
        for (size_t j = 0; j < last.parents.size(); ++j) {
            auto it = g.where_.find(last.parents[j]);
            if (it == g.where_.end())
                continue;
            g.outgoing_[s.id].push_back(g.edges_.size());
            g.edges_.push_back({s.id, it->second.first, Edge{s.commits.size() - 1, 0, j}});
        }
    }

    // Sources come first in topological order, so each segment's entering
    // edges are settled when it is reached.
    std::vector<std::vector<uint32_t>> sources(g.nodes_.size());
    for (const GraphEdge& e : g.edges_)
        sources[e.target].push_back(e.source);
    for (uint32_t n : topo_order_of(g)) {
        size_t gen = 0;
        for (uint32_t src : sources[n])
            gen = std::max(gen, g.nodes_[src].generation);
        g.nodes_[n].generation = gen + 1;
    }
    return g;
}

std::vector<const Segment*> Graph::segments() const
{
    std::vector<const Segment*> out;
    out.reserve(nodes_.size());
    for (const Segment& s : nodes_)
        out.push_back(&s);
    return out;
}

const Commit* Graph::find_commit(const ObjectId& id) const
{
    auto it = where_.find(id);
    if (it == where_.end())
        return nullptr;
    return &nodes_[it->second.first].commits[it->second.second];
}

std::vector<uint32_t> topo_order_of(const Graph& graph)
{
    size_t n = graph.nodes_.size();
    std::vector<char> emitted(n, 0);
    std::vector<uint32_t> order;
    order.reserve(n);
    std::vector<std::pair<uint32_t, bool>> stack;
    for (uint32_t start = 0; start < n; ++start) {
        if (emitted[start])
            continue;
        stack.push_back({start, false});
        while (!stack.empty()) {
            auto [node, expanded] = stack.back();
            stack.pop_back();
            if (expanded) {
                if (!emitted[node]) {
                    emitted[node] = 1;
                    order.push_back(node);
                }
                continue;
            }
            if (emitted[node])
                continue;
            stack.push_back({node, true});
            for (size_t e : graph.outgoing_[node]) {
                uint32_t target = graph.edges_[e].target;
                if (!emitted[target])
                    stack.push_back({target, false});
            }
        }
    }
    std::reverse(order.begin(), order.end());
    return order;
}

void collect_ancestors(const Graph& graph, const ObjectId& start, std::unordered_set<ObjectId>& out)
{
    std::vector<ObjectId> stack{start};
    while (!stack.empty()) {
        ObjectId id = stack.back();
        stack.pop_back();
        if (!out.insert(id).second)
            continue;
        if (const Commit* c = graph.find_commit(id))
            stack.insert(stack.end(), c->parents.begin(), c->parents.end());
    }
}

std::vector<ObjectId> Graph::commits_between(const ObjectId& base, const ObjectId& tip) const
{
    std::unordered_set<ObjectId> excluded;
    collect_ancestors(*this, base, excluded);
    std::unordered_set<ObjectId> emitted;
    std::vector<ObjectId> result;
    std::vector<std::pair<ObjectId, bool>> stack{{tip, false}};
    while (!stack.empty()) {
        auto [id, expanded] = stack.back();
        stack.pop_back();
        if (excluded.contains(id))
            continue;
        if (expanded) {
            if (emitted.insert(id).second)
                result.push_back(id);
            continue;
        }
        if (emitted.contains(id))
            continue;
        stack.push_back({id, true});
        if (const Commit* c = find_commit(id)) {
            for (const ObjectId& p : c->parents)
                if (!excluded.contains(p) && !emitted.contains(p))
                    stack.push_back({p, false});
        }
    }
    return result;
}

}  // namespace pelunox::agent_core::graph

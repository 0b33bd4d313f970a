// Start-node matching and route following on a workflow graph.
#include "models/workflow.hpp"

namespace pelunox::models {

namespace {

// The value of the first of "fs_input", "input", "entry" present in extra.
const Json* graph_watcher(const Node& n)
{
    // A node without extra holds null here, which is not an object, so it has no watcher.
    if (!n.extra.is_object())
        return nullptr;
    // The order decides when several keys are present: {"input": "a", "entry": "b"} yields "a". A
    // key holding null still counts as present.
    for (const char* key : {"fs_input", "input", "entry"}) {
        auto it = n.extra.find(key);
        if (it != n.extra.end())
            return &*it;
    }
    return nullptr;
}

std::string_view graph_start_kind(std::string_view trigger)
{
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"schedule", "start.schedule"},       {"briefing", "start.briefing"},
        {"interval", "start.interval"},       {"new_file", "start.folder"},
        {"file_update", "start.file_update"}, {"fs_input", "start.fs_input"},
        {"channel_message", "start.channel"},
    };
    for (const auto& [label, kind] : kinds)
        if (label == trigger)
            return kind;
    // A label outside the table, the empty one included, counts as a start on demand.
    return "start.on_demand";
}

// Null for anything but an object, so callers may pass vars or a node's extra unchecked. The
// pointer refers into vars and lives no longer than it.
const Json* graph_var(const Json& vars, const char* key)
{
    if (!vars.is_object())
        return nullptr;
    auto it = vars.find(key);
    return it == vars.end() ? nullptr : &*it;
}

}  // namespace

const Node* Workflow::find_node(std::string_view node_id) const
{
    for (const auto& n : nodes)
        if (n.id == node_id)
            return &n;
    return nullptr;
}

// Goes from the most specific match to the least: the node named in vars, the rules of the
// trigger, the kind mapped from its label, then any start node. A step without a match falls
// through to the next. The result points into nodes, so changing that vector can leave it
// dangling.
const Node* Workflow::start_node(std::string_view trigger, const Json& vars) const
{
    auto first = [&](auto&& pred) -> const Node* {
        for (const auto& n : nodes)
            if (pred(n))
                return &n;
        return nullptr;
    };
    // The named node must itself be a start; the id of any other node is ignored, and the search
    // goes on.
    if (const Json* id = graph_var(vars, "node_id"); id && id->is_string()) {
        const auto& want = id->get_ref<const std::string&>();
        if (auto* n = first([&](const Node& n) { return n.id == want && is_start_kind(n.kind); }))
            return n;
    }
    if (trigger == "fs_input") {
        const Json* entry = graph_var(vars, "entry");
        if (!entry)
            entry = graph_var(vars, "entry_id");
        // An empty entry counts as not given. Otherwise the JSON values are compared, so the text
        // "7" does not match a watcher holding the number 7.
        if (entry && entry->is_string() && !entry->get_ref<const std::string&>().empty()) {
            if (auto* n = first([&](const Node& n) {
                    const Json* w = graph_watcher(n);
                    return n.kind == "start.fs_input" && w && *w == *entry;
                }))
                return n;
        }
        if (auto* n = first([](const Node& n) { return n.kind == "start.fs_input"; }))
            return n;
        // Folder and file_update nodes stand in only when they carry a watcher value.
        if (auto* n = first([](const Node& n) {
                return (n.kind == "start.file_update" || n.kind == "start.folder") && graph_watcher(n);
            }))
            return n;
    }
    if (trigger == "briefing") {
        if (auto* n = first([](const Node& n) { return n.kind == "start.briefing"; }))
            return n;
        if (auto* n = first([](const Node& n) { return n.kind == "start.schedule"; }))
            return n;
    }
    if (trigger == "channel_message") {
        // Without a matching channel, the kind lookup below still picks the first start.channel
        // node.
        if (const Json* entry = graph_var(vars, "entry"); entry && entry->is_string()) {
            if (auto* n = first([&](const Node& n) {
                    const Json* ch = graph_var(n.extra, "channel");
                    return n.kind == "start.channel" && ch && ch->is_string() && *ch == *entry;
                }))
                return n;
        }
    }
    std::string_view kind = graph_start_kind(trigger);
    if (auto* n = first([&](const Node& n) { return n.kind == kind; }))
        return n;
    return first([](const Node& n) { return is_start_kind(n.kind); });
}

std::vector<const Node*> Workflow::next_nodes(std::string_view node_id, std::string_view route) const
{
    auto taken = [&](std::string_view r) {
        std::vector<const Edge*> out;
        for (const auto& e : edges)
            if (e.from == node_id && e.route == r)
                out.push_back(&e);
        return out;
    };
    auto picked = taken(route);
    // The fallback looks at edges, not at the nodes they reach: an edge on the asked route to an
    // unknown node still keeps "done" from being used.
    if (picked.empty())
        picked = taken("done");
    std::vector<const Node*> out;
    // Edges to unknown nodes are dropped, and two edges to one node list it twice.
    for (const Edge* e : picked)
        if (const Node* n = find_node(e->to))
            out.push_back(n);
    return out;
}

const Node* Workflow::next_node(std::string_view node_id, std::string_view route) const
{
    auto all = next_nodes(node_id, route);
    return all.empty() ? nullptr : all.front();
}

}  // namespace pelunox::models

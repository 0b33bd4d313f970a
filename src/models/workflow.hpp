#pragma once
// The workflow document: a graph of typed nodes joined by routed edges, its
// budget and metadata, and the published version that wraps it. Read
// strictly (a member given twice or a required one missing refuses the whole
// document), written with every member in declared order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::models {

struct Budget {
    double max_cost = 0.0;
    std::uint64_t max_steps = 0;
};

struct WorkflowMeta {
    std::string data_path;
    std::string log_path;
    std::vector<std::string> deliver_to;  // "channel|peer" entries; "outputs" on input
    bool system = false;
    std::string group;
    std::string group_title;
    std::string trigger;
    std::string routine;
    std::string routine_title;
};

struct NodeInteraction {
    std::string id;
    std::string kind;
    std::string label;
    Json config;  // null when absent
    bool enabled = true;
};

struct Node {
    std::string id;
    std::string kind;
    std::string label;
    std::vector<std::string> routes;  // "outputs" on input
    Json extra;                       // null when absent
    std::vector<NodeInteraction> interactions;
};

struct Edge {
    std::string from;
    std::string to;
    std::string route;
};

// Whether a kind belongs to the start family ("start." prefix).
bool is_start_kind(std::string_view kind);

struct Workflow {
    std::string id;
    std::string name;
    std::string description;
    bool active = false;
    bool disabled = false;
    std::string timezone;
    Budget budget;
    std::string guard_profile;
    WorkflowMeta meta;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::vector<std::string> requires_;  // written as "requires"

    static Result<Workflow> from_json(const Json& value);
    static Result<Workflow> parse(std::string_view text);
    Json to_json() const;
    std::string to_pretty() const;
    Workflow clone() const { return *this; }

    // The first node with this id, or null.
    const Node* find_node(std::string_view node_id) const;

    // Where a run started by `trigger` (a label such as "schedule") with the
    // trigger variables `vars` begins; null when the graph has no start.
    const Node* start_node(std::string_view trigger, const Json& vars) const;

    // The nodes that follow `node_id` leaving by `route`, in edge order;
    // edges on "done" stand in when none has that route.
    std::vector<const Node*> next_nodes(std::string_view node_id, std::string_view route) const;
    const Node* next_node(std::string_view node_id, std::string_view route) const;
};

struct PublishedWorkflow {
    std::string version;
    std::string published_at;
    Workflow doc;

    static Result<PublishedWorkflow> from_json(const Json& value);
    static Result<PublishedWorkflow> parse(std::string_view text);
    Json to_json() const;
    std::string to_pretty() const;
};

// Parses JSON text for a workflow record, naming a member given twice as
// "duplicate field `name`".
Result<Json> parse_workflow_json(std::string_view text);

}  // namespace pelunox::models

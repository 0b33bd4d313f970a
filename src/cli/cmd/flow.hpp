#pragma once
// Flow graphs: named chains of agent steps in "ai/flows/<name>.toml" of the
// data directory, written in a small line grammar of their own ("[[node]]"
// headers with "id =", "agent =" and "prompt =" lines, prompts optionally in
// triple quotes over several lines). A run makes every node one agent turn
// whose task may quote the run's input ("{{input}}") and earlier answers
// ("{{<id>.output}}").

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::cli::cmd {

struct FlowNode {
    std::string id;
    std::string agent = "coder";
    std::string prompt;
    bool operator==(const FlowNode&) const = default;
};

// Reads a flow file's text; never fails (no "[[node]]" line: no nodes).
std::vector<FlowNode> parse_flow(std::string_view text);

// The node's task: output placeholders replaced by the answers so far, then
// "{{input}}" by the input.
std::string flow_task(const std::string& prompt, const std::map<std::string, std::string>& outputs,
                      const std::string& input);

// The user text of a node's turn.
std::string flow_node_message(const FlowNode& node, const std::string& flow_name, const std::string& persona,
                              const std::string& task);

// True when the name can be a file name in the flows folder: not empty, no
// path separator, not "." or "..".
bool plain_name(std::string_view name);

std::filesystem::path flows_dir();

// The linear workflow document of a flow: a start node, one "act.agent"
// node per flow node ("n0", "n1", ...), edges on the route "done".
Json flow_workflow_document(const std::string& name, const std::vector<FlowNode>& nodes);

int cmd_flow_to_workflow(const std::vector<std::string>& words);

}  // namespace pelunox::cli::cmd

#pragma once
// The tool list of a turn: AgentRun::frozen_tools (declared in run.hpp,
// defined in step_tools.cpp). Built on the first call and then frozen in the
// run, so every step and the task-controller review send exactly the same
// tools. In order: the built-in tools chosen by the seven switches, plugin
// tools, the turn's MCP tools and the speech/OCR/image tools the turn's
// model declares.

#include <string>
#include <utility>
#include <vector>

#include "llm/messages.hpp"

namespace pelunox::agent {

// One tool contributed by a plugin (its tools.json).
struct PluginToolDef {
    std::string name;
    std::string description;
    Json parameters;
    bool sensitive = false;
};

// What the turn's list is made of, in order.
struct TurnToolSources {
    std::vector<llm::ToolDef> builtin;
    // (plugin name, tool) pairs of the enabled plugins (the plugin manager's
    // enabled_tool_defs).
    std::vector<std::pair<std::string, PluginToolDef>> plugin;
    size_t mobile_devices = 0;
    std::vector<llm::ToolDef> mcp;
    std::vector<llm::ToolDef> speech;
};

// The list: built-in tools, plugin tools (those named "mobile_..." only while
// a mobile device is connected), MCP tools, speech tools. Names are unique:
// an outside tool that repeats an earlier name is left out, with one log line.
std::vector<llm::ToolDef> assemble_turn_tools(TurnToolSources sources);

}  // namespace pelunox::agent

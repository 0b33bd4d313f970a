#pragma once
// Running a plugin's agent tool: the approval of sensitive tools, the start
// of the plugin, the POST to "/tools/{name}" and the observation text made
// from the reply. Every problem becomes an observation text ("Error: ...").

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"

namespace pelunox::plugins {

class PluginManager;

// Given "run plugin tool {tool}", whether the tool may run (the agent's
// approval reads the turn's guard; agent/exec/exec_plugin.hpp).
using Approval = std::function<bool(std::string_view description)>;

// The observation for a plugin's reply to a tool call.
std::string tool_reply_text(const Json& reply);

Awaitable<std::string> dispatch_tool(std::shared_ptr<PluginManager> manager, std::string tool, Json args,
                                     Approval approval);

}  // namespace pelunox::plugins

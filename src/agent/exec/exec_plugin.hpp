#pragma once
// The plugin route of native tool calls: a name that an installed plugin
// declares runs through the plugin manager's tool dispatch, with the
// approval of sensitive tools decided by the turn's guard and guard policy.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json/json.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::exec {

// An installed plugin declares a tool of exactly this name.
bool is_plugin_tool(const std::string& name);

// The observation of the plugin tool (texts beginning "Error:" on failure).
boost::asio::awaitable<std::string> run_plugin_tool(std::string name, Json args, const tools::Tools& tools);

}  // namespace pelunox::agent::exec

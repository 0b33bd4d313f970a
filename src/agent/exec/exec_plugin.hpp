#pragma once
// The plugin route of native tool calls: a name that an installed plugin
// declares runs through the plugin manager's tool dispatch, with the
// approval of sensitive tools decided by the turn's guard and guard policy.
// Also the interpreter's question "is this name a plugin tool?".

#include <string>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "executor/forward.hpp"
#include "guard/act.hpp"
#include "guard/forward.hpp"
#include "plugins/dispatch.hpp"
#include "plugins/forward.hpp"
#include "services/forward.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::exec {

// The approval of sensitive plugin tools: allow says yes; deny says no;
// confirm says yes without a guard, and with one only when the guard allows
// the act outright (a confirm-first verdict counts as no; nobody is asked).
plugins::Approval plugin_approval(std::shared_ptr<const guard::Guard> guard, guard::Policy policy);

// The plugin manager of the turn's services (null: no services, or the
// application has no plugin manager yet).
std::shared_ptr<plugins::PluginManager> plugin_manager(const services::TurnServices* services);

// The interpreter's question "is this name a plugin tool?", asked of the
// manager in the services' plugin slot at each call (empty without one).
executor::PluginToolLookup plugin_tool_lookup(const services::TurnServices* services);

// A plugin of the turn's manager declares a tool of exactly this name.
bool is_plugin_tool(const services::TurnServices* services, const std::string& name);

// The observation of the plugin tool (texts beginning "Error:" on failure).
// A sensitive tool that the guard would put to the user is asked about
// through the tools' question asker ("run plugin tool {name} — allow it?");
// without an asker it is refused as by plugin_approval.
Awaitable<std::string> run_plugin_tool(std::shared_ptr<plugins::PluginManager> manager, std::string name, Json args,
                                       const tools::Tools& tools);

}  // namespace pelunox::agent::exec

#include "agent/exec/exec_plugin.hpp"

#include "plugins/dispatch.hpp"
#include "plugins/manager.hpp"

namespace pelunox::agent::exec {

bool is_plugin_tool(const std::string& name)
{
    std::shared_ptr<plugins::PluginManager> manager = plugins::global_manager();
    return manager && manager->tool_owner(name).has_value();
}

boost::asio::awaitable<std::string> run_plugin_tool(std::string name, Json args, const tools::Tools& tools)
{
    std::shared_ptr<plugins::PluginManager> manager = plugins::global_manager();
    if (!manager)
        co_return "Unknown tool: " + name;
    plugins::Approval approval = plugins::guard_approval(tools.guard, tools.guard_policy);
    std::string out = co_await plugins::dispatch_tool(std::move(manager), std::move(name), std::move(args),
                                                      std::move(approval));
    co_return out;
}

}  // namespace pelunox::agent::exec

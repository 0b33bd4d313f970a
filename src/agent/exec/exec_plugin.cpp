#include "agent/exec/exec_plugin.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agent/exec/exec_blocking.hpp"
#include "guard/guard.hpp"
#include "plugins/manager.hpp"
#include "services/turn_services.hpp"

namespace pelunox::agent::exec {

plugins::Approval plugin_approval(std::shared_ptr<const guard::Guard> guard, guard::Policy policy)
{
    return [guard = std::move(guard), policy](std::string_view description) {
        switch (policy) {
        case guard::Policy::Allow:
            // The user's own rules about the tool hold under this policy too.
            return !guard || guard->decide(guard::Act::run(description), policy).allowed();
        case guard::Policy::Deny:
            return false;
        case guard::Policy::Confirm:
            break;
        }
        if (!guard)
            return true;
        return guard->judge(guard::Act::run(description)).allowed();
    };
}

std::shared_ptr<plugins::PluginManager> plugin_manager(const services::TurnServices* services)
{
    return services && services->plugins ? services->plugins->get() : nullptr;
}

executor::PluginToolLookup plugin_tool_lookup(const services::TurnServices* services)
{
    if (!services || !services->plugins)
        return {};
    // The slot, not the root: the interpreter holding this keeps nothing
    // else of the application alive.
    return [slot = services->plugins](std::string_view name) {
        std::shared_ptr<plugins::PluginManager> manager = slot->get();
        return manager && manager->tool_owner(name).has_value();
    };
}

bool is_plugin_tool(const services::TurnServices* services, const std::string& name)
{
    std::shared_ptr<plugins::PluginManager> manager = plugin_manager(services);
    return manager && manager->tool_owner(name).has_value();
}

boost::asio::awaitable<std::string> run_plugin_tool(std::shared_ptr<plugins::PluginManager> manager, std::string name,
                                                    Json args, const tools::Tools& tools)
{
    if (!manager)
        co_return "Unknown tool: " + name;
    plugins::Approval approval = plugin_approval(tools.guard, tools.guard_policy);
    // A sensitive tool that the guard puts to the user is asked about on a
    // worker before the dispatch, which takes its approval synchronously.
    const std::string act = "run plugin tool " + name;
    auto owner = manager->tool_owner(name);
    if (owner && owner->second.sensitive && tools.guard_policy != guard::Policy::Deny && tools.guard &&
        tools.guard->decide(guard::Act::run(act), tools.guard_policy).kind() == guard::Verdict::Kind::Confirm &&
        tools.questions && *tools.questions) {
        std::function<std::string()> body = [ask = tools.questions, act] {
            auto answers = (*ask)(fmt::format("{} \u2014 allow it?", act), {"Allow", "Deny"}, "guard");
            bool allowed = answers && std::find(answers->begin(), answers->end(), "Allow") != answers->end();
            return std::string(allowed ? "Allow" : "Deny");
        };
        const bool allowed = co_await run_blocking("plugin approval", std::move(body)) == "Allow";
        approval = [allowed, act](std::string_view asked) { return allowed && asked == act; };
    }
    std::string out = co_await plugins::dispatch_tool(std::move(manager), std::move(name), std::move(args),
                                                      std::move(approval));
    co_return out;
}

}  // namespace pelunox::agent::exec

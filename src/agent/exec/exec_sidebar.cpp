#include "agent/exec/exec_sidebar.hpp"

#include <functional>

#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_blocking.hpp"
#include "agent/exec/exec_routes.hpp"

namespace pelunox::agent::exec {

boost::asio::awaitable<std::string> sidebar_tab_route(tools::Tools tools, Json args)
{
    std::string op = family_operation(args);
    if (op.empty())
        co_return requires_operation("sidebar_tab", kSidebarTabOps);
    if (op == "open") {
        std::string app = args::opt_tool_arg(args, "app").value_or("document");
        std::string url = args::get_tool_arg(args, "url");
        auto opening = tools.open_app(std::move(app), std::move(url), args::opt_tool_arg(args, "title"),
                                      args::opt_tool_arg(args, "kind"), args::opt_tool_arg(args, "content"),
                                      args::opt_tool_arg(args, "path"), args::bool_tool_arg(args, "focus"));
        std::string out = co_await std::move(opening);
        co_return out;
    }
    std::string id = args::get_tool_arg(args, "tab_id");
    // list, get and activate may ask the engine: they are awaited here; the
    // others work on the list and the windows alone, on the blocking pool.
    if (op == "list") {
        std::string out = co_await tools.list_tabs();
        co_return out;
    }
    if (op == "get") {
        auto getting = tools.get_tab(std::move(id));
        std::string out = co_await std::move(getting);
        co_return out;
    }
    if (op == "activate") {
        auto activating = tools.activate_tab(std::move(id));
        std::string out = co_await std::move(activating);
        co_return out;
    }
    using Op = std::string (tools::Tools::*)(const std::string&) const;
    Op method = nullptr;
    if (op == "close")
        method = &tools::Tools::close_tab;
    else if (op == "undock")
        method = &tools::Tools::undock_tab;
    else if (op == "dock")
        method = &tools::Tools::dock_tab;
    else
        co_return unknown_operation("sidebar_tab", op, kSidebarTabOps);
    std::function<std::string()> body = [tools = std::move(tools), method, id] { return (tools.*method)(id); };
    auto job = run_blocking("sidebar_tab " + op, std::move(body));
    std::string out = co_await std::move(job);
    co_return out;
}

}  // namespace pelunox::agent::exec

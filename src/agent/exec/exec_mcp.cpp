#include "agent/exec/exec_mcp.hpp"

#include <optional>

#include <fmt/format.h>

#include "mcp/manager.hpp"

namespace pelunox::agent::exec {

namespace asio = boost::asio;

std::string mcp_failure_text(std::string_view name, const Error& error)
{
    return fmt::format("MCP tool '{}' failed: {}", name, error.message());
}

asio::awaitable<std::string> mcp_route(std::shared_ptr<mcp::McpManager> manager, std::string name, Json arguments,
                                       CancelToken interrupt)
{
    if (!manager)
        co_return std::string(kMcpUnavailable);
    std::optional<Json> sent;
    if (!arguments.is_null())
        sent = std::move(arguments);
    Result<std::string> out = co_await manager->call_tool(name, std::move(sent), std::move(interrupt));
    if (!out)
        co_return mcp_failure_text(name, out.error());
    co_return std::move(*out);
}

}  // namespace pelunox::agent::exec

#pragma once
// The route of tool names beginning "mcp_": the call goes to the turn's MCP
// manager, which finds the server and the tool by the offered name. The
// texts a turn sees when there is no manager or the call fails, shared by
// native calls and code actions.

#include <memory>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "mcp/forward.hpp"

namespace pelunox::agent::exec {

inline constexpr std::string_view kMcpUnavailable = "MCP is not available for this run.";

// "MCP tool '<name>' failed: <message>", the message without its context.
std::string mcp_failure_text(std::string_view name, const Error& error);
// The unavailable text, or a failure text as above. Inline: the readers of
// model output check it without linking the MCP client.
inline bool is_mcp_failure_text(std::string_view text)
{
    if (text.starts_with(kMcpUnavailable))
        return true;
    return text.starts_with("MCP tool 'mcp_") && text.find("' failed: ") != std::string_view::npos;
}

// A native call of the model: the manager's text, or one of the texts above.
// Arguments that parsed to null are not sent; `interrupt` ends the call.
Awaitable<std::string> mcp_route(std::shared_ptr<mcp::McpManager> manager, std::string name, Json arguments,
                                 CancelToken interrupt);

}  // namespace pelunox::agent::exec

#pragma once
// McpClient: the immutable, shared client of one connected MCP server. It
// keeps what the server announced when the connection opened (tools,
// resources, prompts, identity) and the open backend; `connect` picks the
// transport from the configuration and, over streamable HTTP, steps down
// the protocol versions while the server refuses them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "llm/messages.hpp"
#include "mcp/backend.hpp"

namespace pelunox::mcp {

class McpClient;
using McpClientPtr = std::shared_ptr<const McpClient>;

class McpClient {
public:
    std::string name;
    std::optional<ServerInfo> server_info;
    ServerCapabilities capabilities;
    std::vector<McpTool> tools;
    std::vector<McpResource> resources;
    std::vector<McpPrompt> prompts;
    std::optional<std::string> instructions;

    // The configuration comes with its environment references expanded; the
    // token is sent as a bearer token over "http" and "sse".
    static Awaitable<Result<McpClientPtr>> connect(McpServerConfig config, std::optional<std::string> access_token);
    static McpClientPtr from_backend(std::shared_ptr<McpClientBackend> backend);

    // One definition per tool, in the server's order, named as offered.
    std::vector<llm::ToolDef> tool_definitions() const;
    // The definition of one tool under the given offered name.
    llm::ToolDef tool_definition(const McpTool& tool, std::string offered_name) const;

    // The server's own tool name; a result flagged as an error is returned
    // as a result. Failures read "MCP server '<name>': tool '<tool>' call
    // failed: <error>".
    Awaitable<Result<CallToolResult>> call_tool(std::string tool, std::optional<Json> arguments) const;

    Result<std::shared_ptr<McpClientBackend>> backend() const;
    NotificationStream subscribe_to_notifications() const;
    // Why the connection is gone, or nothing while it is open.
    std::optional<std::string> lost() const;

private:
    std::shared_ptr<McpClientBackend> backend_;
};

// Whether a connection failure is the server refusing the protocol version.
bool is_unsupported_protocol_error(std::string_view text);

// The protocol versions tried over streamable HTTP, newest first.
inline constexpr const char* kHttpProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

}  // namespace pelunox::mcp

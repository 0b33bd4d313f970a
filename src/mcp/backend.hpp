#pragma once
// The interface of one open MCP session (McpClientBackend) and the snapshot
// of what its server offered when the session opened. Callers pass plain
// texts and JSON in and get the records of mcp/types.hpp back; the wire
// protocol stays behind the interface.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "mcp/notification_queue.hpp"
#include "mcp/types.hpp"

namespace pelunox::mcp {

// A server's offer when its session opened; never changed afterwards.
struct McpClientSnapshot {
    std::string server_name;
    std::optional<ServerInfo> server_info;
    ServerCapabilities capabilities;
    std::vector<McpTool> tools;
    std::vector<McpResource> resources;
    std::vector<McpPrompt> prompts;
    std::optional<std::string> instructions;
};

enum class McpBackendKind { Protocol };

// Shared by reference counting; every operation may run concurrently with
// the others on one backend. Failures are single messages naming the
// operation ("call_tool 'x' failed: ...").
class McpClientBackend {
public:
    virtual ~McpClientBackend() = default;

    virtual McpBackendKind kind() const = 0;
    virtual McpClientSnapshot snapshot() const = 0;
    virtual Awaitable<Result<std::vector<McpTool>>> list_tools() const = 0;
    virtual Awaitable<Result<CallToolResult>> call_tool(std::string name, std::optional<Json> arguments) const = 0;
    virtual Awaitable<Result<std::vector<McpResource>>> list_resources() const = 0;
    virtual Awaitable<Result<ResourceContents>> read_resource(std::string uri) const = 0;
    virtual Awaitable<Result<std::vector<McpPrompt>>> list_prompts() const = 0;
    virtual Awaitable<Result<GetPromptResult>>
    get_prompt(std::string name, std::optional<std::map<std::string, std::string>> arguments) const = 0;
    virtual Awaitable<Result<void>> subscribe_resource(std::string uri) const = 0;
    virtual Awaitable<Result<void>> unsubscribe_resource(std::string uri) const = 0;
    virtual NotificationStream subscribe_to_notifications() const = 0;
    // Why the connection is gone (the server exited, its stream cannot be
    // reached any more), or nothing while it is open.
    virtual std::optional<std::string> lost() const { return std::nullopt; }
};

}  // namespace pelunox::mcp

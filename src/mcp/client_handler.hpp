#pragma once
// The client side's answers within one MCP session: the identity announced
// in the initialize request, fixed answers to the requests a server sends
// (ping, roots/list, sampling, elicitation), and the four change
// notifications put on the session's notification queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/json/json.hpp"
#include "mcp/notification_queue.hpp"

namespace pelunox::mcp {

inline constexpr std::string_view kClientName = "PeluNox";

// The parameters of the initialize request: protocolVersion, capabilities
// {"roots": {"listChanged": false}}, clientInfo {name, version}.
Json build_client_info(std::string_view protocol_version);

// A JSON-RPC error answer.
struct RpcError {
    int64_t code = 0;
    std::string message;
    std::optional<Json> data;
};

inline constexpr int64_t kMethodNotFound = -32601;

class McpNotificationClient {
public:
    McpNotificationClient(Json identity, std::shared_ptr<NotificationQueue> queue)
        : identity_(std::move(identity)), queue_(std::move(queue))
    {
    }
    // The queue's sending side goes with the handler.
    ~McpNotificationClient();
    McpNotificationClient(const McpNotificationClient&) = delete;
    McpNotificationClient& operator=(const McpNotificationClient&) = delete;

    Json identity() const { return identity_; }

    // The answer to one request of the server.
    tl::expected<Json, RpcError> handle_request(std::string_view method, const Json& params) const;
    // The reaction to one notification of the server.
    void handle_notification(std::string_view method, const Json& params) const;
    // Queues {"jsonrpc": "2.0", "method": ..., "params": ...}.
    void send_notification(std::string_view method, std::optional<Json> params) const;

private:
    Json identity_;
    std::shared_ptr<NotificationQueue> queue_;
};

}  // namespace pelunox::mcp

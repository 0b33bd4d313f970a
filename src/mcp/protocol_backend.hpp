#pragma once
// McpProtocolBackend: the one implementation of McpClientBackend, an open
// MCP session over stdio, streamable HTTP or the legacy HTTP transport, and
// the ways of opening one (start or reach the server, run the handshake with
// the client identity, take the snapshot, assemble the backend). Releasing
// the last reference ends the session and closes its transport.
//
//   auto backend = co_await McpProtocolBackend::connect_stdio(config);
//   if (!backend) ... backend.error().message() ...
//   auto result = co_await (*backend)->call_tool("echo", Json{{"text", "hi"}});

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "mcp/backend.hpp"
#include "mcp/legacy_sse_transport.hpp"
#include "mcp/session.hpp"

namespace pelunox::mcp {

class McpProtocolBackend : public McpClientBackend {
public:
    using Opened = Result<std::shared_ptr<McpProtocolBackend>>;

    // Starts `command` with `args` (no shell) and the configured variables
    // on top of the inherited environment; announces "2025-11-25".
    static Awaitable<Opened> connect_stdio(const McpServerConfig& config);
    // Streamable HTTP at `url`, announcing `protocol_version`.
    static Awaitable<Opened> connect_http(const McpServerConfig& config, std::optional<std::string> bearer_token,
                                          std::string protocol_version);
    // The legacy HTTP transport with an event stream; announces "2024-11-05".
    static Awaitable<Opened>
    connect_legacy_sse(const McpServerConfig& config, std::optional<std::string> bearer_token,
                       std::chrono::milliseconds endpoint_wait = LegacySseTransport::kEndpointWait);
    // Handshake, snapshot and assembly over any transport; `transport_kind`
    // ("stdio", "http", "sse") names it in the handshake's failure.
    static Awaitable<Opened> connect_with_transport(std::string server_name, std::shared_ptr<Transport> transport,
                                                    Json client_identity, std::string transport_kind);

    ~McpProtocolBackend() override;

    McpBackendKind kind() const override { return McpBackendKind::Protocol; }
    McpClientSnapshot snapshot() const override { return server_snapshot_; }
    Awaitable<Result<std::vector<McpTool>>> list_tools() const override;
    Awaitable<Result<CallToolResult>> call_tool(std::string name, std::optional<Json> arguments) const override;
    Awaitable<Result<std::vector<McpResource>>> list_resources() const override;
    Awaitable<Result<ResourceContents>> read_resource(std::string uri) const override;
    Awaitable<Result<std::vector<McpPrompt>>> list_prompts() const override;
    Awaitable<Result<GetPromptResult>>
    get_prompt(std::string name, std::optional<std::map<std::string, std::string>> arguments) const override;
    Awaitable<Result<void>> subscribe_resource(std::string uri) const override;
    Awaitable<Result<void>> unsubscribe_resource(std::string uri) const override;
    NotificationStream subscribe_to_notifications() const override;
    std::optional<std::string> lost() const override;

    // The session's notifications not yet taken by a subscriber.
    size_t queued_notifications() const { return notification_queue_->size(); }

private:
    McpProtocolBackend(McpClientSnapshot snapshot, std::shared_ptr<Session> session,
                       std::shared_ptr<NotificationQueue> queue, Executor executor);
    Awaitable<Result<void>> change_subscription(std::string method, std::string word, std::string uri) const;

    McpClientSnapshot server_snapshot_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<NotificationQueue> notification_queue_;
    Executor executor_;
};

}  // namespace pelunox::mcp

/*
 * Opens a session over the transport the configuration names and wraps it in a client that shares
 * ownership of the backend. connect checks that a command or URL is there, awaits one of the
 * backend's openers and hands the result to from_backend, which moves the session's snapshot into
 * the public fields. Tool definitions are then built from those fields alone, while tool calls and
 * the lost state go through the backend.
 */
#include "mcp/client.hpp"

#include <iostream>

#include <fmt/format.h>

#include "core/log_file.hpp"
#include "mcp/protocol_backend.hpp"
#include "mcp/tool_names.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;

namespace {

// Tries the versions in list order, one connection attempt each, and goes on only when the failure
// text reads as a version refusal; other failures end it at once. If every version is refused, the
// last refusal is returned. The reference parameters refer to values held in connect's frame,
// which stays alive while it waits here.
asio::awaitable<McpProtocolBackend::Opened> connect_http_stepping_down(const McpServerConfig& config,
                                                                      const std::optional<std::string>& token)
{
    std::optional<Error> last;
    for (const char* version : kHttpProtocolVersions) {
        auto opened = co_await McpProtocolBackend::connect_http(config, token, version);
        if (opened)
            co_return opened;
        const std::string& message = opened.error().message();
        if (!is_unsupported_protocol_error(message))
            co_return fail(std::move(opened.error()));
        log::message_line(fmt::format("mcp: server '{}' does not support protocol version {} ({}); trying fallback",
                                      config.name, version, message),
                          log::Level::Info, false);
        // Moved only after the log line, since message refers into this error.
        last = std::move(opened.error());
    }
    co_return fail(std::move(*last));
}

}  // namespace

asio::awaitable<Result<McpClientPtr>> McpClient::connect(McpServerConfig config,
                                                         std::optional<std::string> access_token)
{
    // A placeholder failure: each branch below either replaces it or returns.
    McpProtocolBackend::Opened opened = fail("");
    if (config.type == "stdio") {
        if (!config.command)
            co_return fail(fmt::format("MCP server '{}' has no command configured", config.name));
        opened = co_await McpProtocolBackend::connect_stdio(config);
    } else if (config.type == "sse" || config.type == "http") {
        if (!config.url)
            co_return fail(fmt::format("MCP server '{}' has no URL configured", config.name));
        if (config.type == "sse")
            opened = co_await McpProtocolBackend::connect_legacy_sse(config, access_token);
        else
            opened = co_await connect_http_stepping_down(config, access_token);
    } else {
        co_return fail(fmt::format("MCP server '{}': unsupported transport type '{}'", config.name, config.type));
    }
    if (!opened)
        co_return fail(std::move(opened.error()));
    co_return from_backend(std::move(*opened));
}

// The snapshot arrives by value, so its parts can be moved out without touching the backend, which
// is stored last because the snapshot is taken from it. backend must not be null.
McpClientPtr McpClient::from_backend(std::shared_ptr<McpClientBackend> backend)
{
    auto client = std::make_shared<McpClient>();
    McpClientSnapshot snap = backend->snapshot();
    client->name = std::move(snap.server_name);
    client->server_info = std::move(snap.server_info);
    client->capabilities = std::move(snap.capabilities);
    client->tools = std::move(snap.tools);
    client->resources = std::move(snap.resources);
    client->prompts = std::move(snap.prompts);
    client->instructions = std::move(snap.instructions);
    client->backend_ = std::move(backend);
    return client;
}

llm::ToolDef McpClient::tool_definition(const McpTool& tool, std::string offered_name) const
{
    return llm::ToolDef{std::move(offered_name), "[MCP " + name + "] " + tool.description.value_or(""),
                        tool.input_schema};
}

std::vector<llm::ToolDef> McpClient::tool_definitions() const
{
    ToolNameTable names;
    std::vector<llm::ToolDef> defs;
    defs.reserve(tools.size());
    for (const McpTool& tool : tools)
        defs.push_back(tool_definition(tool, names.add(name, tool.name)));
    return defs;
}

asio::awaitable<Result<CallToolResult>> McpClient::call_tool(std::string tool, std::optional<Json> arguments) const
{
    if (!backend_)
        co_return fail("MCP client backend missing");
    // tool is passed as a copy because the failure message still needs it; arguments are not used
    // again and are moved.
    auto result = co_await backend_->call_tool(tool, std::move(arguments));
    if (!result)
        co_return fail(
            fmt::format("MCP server '{}': tool '{}' call failed: {}", name, tool, result.error().message()));
    co_return std::move(*result);
}

Result<std::shared_ptr<McpClientBackend>> McpClient::backend() const
{
    if (!backend_)
        return fail("MCP client backend missing");
    return backend_;
}

std::optional<std::string> McpClient::lost() const
{
    return backend_ ? backend_->lost() : std::nullopt;
}

NotificationStream McpClient::subscribe_to_notifications() const { return backend_->subscribe_to_notifications(); }

// Only ASCII letters are lowered before the match. "Protocol version 2024-11-05 is unsupported"
// matches; a bare "400 Bad Request" does not, as "bad request" counts only beside the header name
// mcp-protocol-version.
bool is_unsupported_protocol_error(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
    return has("unsupported protocol version") || has("unsupported mcp-protocol-version") ||
           (has("protocol version") && has("unsupported")) || (has("mcp-protocol-version") && has("bad request"));
}

}  // namespace pelunox::mcp

#include "mcp/protocol_backend.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "mcp/client_handler.hpp"
#include "mcp/convert.hpp"
#include "mcp/snapshot.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp/streamable_http_transport.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;

namespace {

Error operation_failed(std::string_view word, std::optional<std::string_view> subject, const Error& cause)
{
    if (subject)
        return Error(fmt::format("{} '{}' failed: {}", word, *subject, cause.message()));
    return Error(fmt::format("{} failed: {}", word, cause.message()));
}

Error unexpected_response(const Json& answer)
{
    return Error(fmt::format("unexpected response: {}", to_compact_json(answer)));
}

const Json* list_member(const Json& answer, std::string_view key)
{
    if (!answer.is_object())
        return nullptr;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_array())
        return nullptr;
    return &*it;
}

template <typename Record, typename Convert>
asio::awaitable<Result<std::vector<Record>>> list_converted(Session& session, std::string method,
                                                            std::string_view key, std::string_view word,
                                                            Convert convert)
{
    auto items = co_await list_all(session, std::move(method), key);
    if (!items)
        co_return fail(operation_failed(word, std::nullopt, items.error()));
    std::vector<Record> out;
    out.reserve(items->size());
    for (const auto& item : *items)
        out.push_back(convert(item));
    co_return out;
}

}  // namespace

McpProtocolBackend::McpProtocolBackend(McpClientSnapshot snapshot, std::shared_ptr<Session> session,
                                       std::shared_ptr<NotificationQueue> queue, asio::any_io_executor executor)
    : server_snapshot_(std::move(snapshot)),
      session_(std::move(session)),
      notification_queue_(std::move(queue)),
      executor_(std::move(executor))
{
}

McpProtocolBackend::~McpProtocolBackend() { session_->shutdown(); }

std::optional<std::string> McpProtocolBackend::lost() const
{
    auto reason = session_->end_reason();
    if (!reason)
        return std::nullopt;
    return reason->message();
}

asio::awaitable<McpProtocolBackend::Opened> McpProtocolBackend::connect_with_transport(
    std::string server_name, std::shared_ptr<Transport> transport, Json client_identity, std::string transport_kind)
{
    auto executor = co_await asio::this_coro::executor;
    auto queue = std::make_shared<NotificationQueue>(executor);
    auto session = Session::create(executor, std::move(transport),
                                   std::make_shared<McpNotificationClient>(std::move(client_identity), queue),
                                   server_name);
    auto initialized = co_await session->initialize();
    if (!initialized) {
        session->shutdown();
        co_return fail(fmt::format("{} MCP server '{}': client failed to initialize: {}", transport_kind, server_name,
                                   initialized.error().message()));
    }
    auto snapshot = co_await build_snapshot(server_name, *session);
    if (!snapshot) {
        session->shutdown();
        co_return fail(std::move(snapshot.error()));
    }
    co_return std::shared_ptr<McpProtocolBackend>(
        new McpProtocolBackend(std::move(*snapshot), std::move(session), std::move(queue), executor));
}

asio::awaitable<McpProtocolBackend::Opened> McpProtocolBackend::connect_stdio(const McpServerConfig& config)
{
    auto executor = co_await asio::this_coro::executor;
    auto transport = StdioTransport::spawn(executor, config);
    if (!transport)
        co_return fail(std::move(transport.error()));
    co_return co_await connect_with_transport(config.name, std::move(*transport),
                                              build_client_info(kProtocolVersions[0]), "stdio");
}

asio::awaitable<McpProtocolBackend::Opened> McpProtocolBackend::connect_http(const McpServerConfig& config,
                                                                             std::optional<std::string> bearer_token,
                                                                             std::string protocol_version)
{
    if (!config.url)
        co_return fail(fmt::format("MCP server '{}' has no URL configured", config.name));
    auto executor = co_await asio::this_coro::executor;
    auto transport = StreamableHttpTransport::create(executor, config.name, *config.url, std::move(bearer_token));
    if (!transport)
        co_return fail(std::move(transport.error()));
    co_return co_await connect_with_transport(config.name, std::move(*transport), build_client_info(protocol_version),
                                              "http");
}

asio::awaitable<McpProtocolBackend::Opened> McpProtocolBackend::connect_legacy_sse(
    const McpServerConfig& config, std::optional<std::string> bearer_token, std::chrono::milliseconds endpoint_wait)
{
    auto transport = co_await LegacySseTransport::connect(config, std::move(bearer_token), endpoint_wait);
    if (!transport)
        co_return fail(std::move(transport.error()));
    co_return co_await connect_with_transport(config.name, std::move(*transport), build_client_info("2024-11-05"),
                                              "sse");
}

asio::awaitable<Result<std::vector<McpTool>>> McpProtocolBackend::list_tools() const
{
    co_return co_await list_converted<McpTool>(*session_, "tools/list", "tools", "list_tools", convert_tool);
}

asio::awaitable<Result<std::vector<McpResource>>> McpProtocolBackend::list_resources() const
{
    co_return co_await list_converted<McpResource>(*session_, "resources/list", "resources", "list_resources",
                                                   convert_resource);
}

asio::awaitable<Result<std::vector<McpPrompt>>> McpProtocolBackend::list_prompts() const
{
    co_return co_await list_converted<McpPrompt>(*session_, "prompts/list", "prompts", "list_prompts",
                                                 convert_prompt);
}

asio::awaitable<Result<CallToolResult>> McpProtocolBackend::call_tool(std::string name,
                                                                      std::optional<Json> arguments) const
{
    Json params = Json::object();
    params.get_ref<Json::object_t&>().reserve(2);
    params["name"] = name;
    if (arguments) {
        if (!arguments->is_object())
            co_return fail(fmt::format("tool arguments must be a JSON object, got {}", to_compact_json(*arguments)));
        params["arguments"] = std::move(*arguments);
    }
    auto answer = co_await session_->request("tools/call", std::move(params));
    if (!answer)
        co_return fail(operation_failed("call_tool", name, answer.error()));
    if (!answer->is_object() || (answer->contains("content") && !list_member(*answer, "content")))
        co_return fail(operation_failed("call_tool", name, unexpected_response(*answer)));
    CallToolResult result;
    if (const Json* content = list_member(*answer, "content"))
        for (const auto& block : *content)
            result.content.push_back(convert_content(block));
    if (auto flag = answer->find("isError"); flag != answer->end() && flag->is_boolean())
        result.is_error = flag->get<bool>();
    // A tool that answers only with structured content still says something.
    if (result.content.empty())
        if (auto structured = answer->find("structuredContent");
            structured != answer->end() && !structured->is_null())
            result.content.push_back({McpContent::Text{to_compact_json(*structured)}});
    co_return result;
}

asio::awaitable<Result<ResourceContents>> McpProtocolBackend::read_resource(std::string uri) const
{
    Json params = Json::object();
    params["uri"] = uri;
    auto answer = co_await session_->request("resources/read", std::move(params));
    if (!answer)
        co_return fail(operation_failed("read_resource", uri, answer.error()));
    const Json* contents = list_member(*answer, "contents");
    if (!contents)
        co_return fail(operation_failed("read_resource", uri, unexpected_response(*answer)));
    if (contents->empty())
        co_return fail(fmt::format("read_resource '{}' returned no contents", uri));
    co_return convert_resource_contents(contents->front());
}

asio::awaitable<Result<GetPromptResult>> McpProtocolBackend::get_prompt(
    std::string name, std::optional<std::map<std::string, std::string>> arguments) const
{
    Json params = Json::object();
    params["name"] = name;
    if (arguments) {
        Json args = Json::object();
        for (const auto& [key, value] : *arguments)
            args[key] = value;
        params["arguments"] = std::move(args);
    }
    auto answer = co_await session_->request("prompts/get", std::move(params));
    if (!answer)
        co_return fail(operation_failed("get_prompt", name, answer.error()));
    const Json* messages = list_member(*answer, "messages");
    if (!messages)
        co_return fail(operation_failed("get_prompt", name, unexpected_response(*answer)));
    GetPromptResult result;
    if (auto d = answer->find("description"); d != answer->end() && d->is_string())
        result.description = d->get<std::string>();
    for (const auto& m : *messages)
        result.messages.push_back(convert_prompt_message(m));
    co_return result;
}

asio::awaitable<Result<void>> McpProtocolBackend::change_subscription(std::string method, std::string word,
                                                                      std::string uri) const
{
    Json params = Json::object();
    params["uri"] = uri;
    auto answer = co_await session_->request(method, std::move(params));
    if (!answer)
        co_return fail(operation_failed(word, uri, answer.error()));
    bool empty = answer->is_object() && std::all_of(answer->items().begin(), answer->items().end(),
                                                    [](const auto& member) { return member.key() == "_meta"; });
    if (!empty)
        co_return fail(operation_failed(word, uri, unexpected_response(*answer)));
    co_return ok();
}

asio::awaitable<Result<void>> McpProtocolBackend::subscribe_resource(std::string uri) const
{
    co_return co_await change_subscription("resources/subscribe", "subscribe", std::move(uri));
}

asio::awaitable<Result<void>> McpProtocolBackend::unsubscribe_resource(std::string uri) const
{
    co_return co_await change_subscription("resources/unsubscribe", "unsubscribe", std::move(uri));
}

NotificationStream McpProtocolBackend::subscribe_to_notifications() const
{
    return subscribe(notification_queue_, executor_);
}

}  // namespace pelunox::mcp

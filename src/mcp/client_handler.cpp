/*
 * Answers what a server sends within a session: requests get a fixed result or an error at once,
 * and change notifications are rebuilt and pushed on the shared queue, which the destructor ends.
 */
#include "mcp/client_handler.hpp"
#include "core/version.hpp"

namespace pelunox::mcp {

Json build_client_info(std::string_view protocol_version)
{
    Json info = Json::object();
    info["protocolVersion"] = protocol_version;
    info["capabilities"] = Json{{"roots", Json{{"listChanged", false}}}};
    info["clientInfo"] = Json{{"name", kClientName}, {"version", program_version()}};
    return info;
}

McpNotificationClient::~McpNotificationClient()
{
    if (queue_)
        queue_->end();
}

// The request's parameters play no part in the answer. A method not served comes back as
// kMethodNotFound with the method name as its message.
tl::expected<Json, RpcError> McpNotificationClient::handle_request(std::string_view method, const Json&) const
{
    if (method == "ping")
        return Json::object();
    if (method == "roots/list")
        return Json{{"roots", Json::array()}};
    if (method == "elicitation/create")
        return Json{{"action", "decline"}};
    // sampling/createMessage and every method this client does not serve.
    return tl::unexpected(RpcError{kMethodNotFound, std::string(method), std::nullopt});
}

void McpNotificationClient::handle_notification(std::string_view method, const Json& params) const
{
    if (method == "notifications/tools/list_changed" || method == "notifications/prompts/list_changed" ||
        method == "notifications/resources/list_changed") {
        // Any params the server sent are dropped; readers get an empty object.
        send_notification(method, Json::object());
    } else if (method == "notifications/resources/updated") {
        // params is const, so the key must be known to exist before [] reads it; without one the
        // uri is the empty text.
        Json uri = params.is_object() && params.contains("uri") ? params["uri"] : Json("");
        send_notification(method, Json{{"uri", uri}});
    }
    // Progress, cancellation, log messages and the rest are not kept.
}

void McpNotificationClient::send_notification(std::string_view method, std::optional<Json> params) const
{
    Json n = Json::object();
    n["jsonrpc"] = "2.0";
    n["method"] = method;
    // Without params the key is left out rather than written as null.
    if (params)
        n["params"] = std::move(*params);
    queue_->push(std::move(n));
}

}  // namespace pelunox::mcp

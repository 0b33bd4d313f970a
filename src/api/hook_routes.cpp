/*
 * Takes a message posted to a local webhook channel. The checks run in a fixed order: body shape,
 * channel, enabled flag, presence of a secret, then the token. Only a post that passes them all is
 * handed to the connector manager, whose result decides between 202 and 503.
 */
#include "api/hook_routes.hpp"

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "app/app_state.hpp"
#include "bridge_config/config.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "connectors/webhook_inbound.hpp"
#include "core/log.hpp"

namespace pelunox::api::hooks {

namespace {

constexpr std::string_view kLocalWebhookConnector = "generic-webhook";
constexpr std::string_view kLog = "webhook";

}  // namespace

Response receive_hook(const ApiState& state, Request& req)
{
    auto body = json_value_body(req);
    if (!body)
        return std::move(body.error());
    if (!body->is_object())
        return failure_reply(400, "the body must be a JSON object");

    const std::string& id = req.param("channel_id");
    // Looked up anew for each post; the store's lock ends with this statement and is not held
    // while the message is accepted.
    std::optional<connectors::Channel> channel = state.app->connectors->channels().lock()->get(id);
    // An unknown id and a channel of another connector get the same answer.
    if (!channel || channel->connector != kLocalWebhookConnector)
        return failure_reply(404, "no webhook channel '" + id + "'");
    if (!channel->enabled)
        return failure_reply(409, "channel '" + id + "' is disabled");
    // Must come before the comparison: a post without a token could otherwise be compared with an
    // empty secret.
    if (channel->connection.secret_token.empty())
        return failure_reply(403, "channel '" + id + "' has no secret token: set connection.secret_token to take posts");
    if (!bridge_config::token_compare(connectors::webhook_token(*body), channel->connection.secret_token)) {
        // The log line names the channel but leaves out the token that was sent.
        log::linef(kLog, "rejected a post to /hook/{}: bad token", id);
        return failure_reply(403, "bad token");
    }
    // 202 only once the message is kept on disk; a refused write answers 503
    // so that the sender tries again.
    auto kept = state.app->connectors->accept_inbound(connectors::webhook_message(*channel, *body, "webhook"));
    if (!kept) {
        log::linef(kLog, "could not take a post to /hook/{}: {}", id, kept.error().message());
        return failure_reply(503, kept.error().message());
    }
    return json_response(202, Json{{"ok", true}});
}

}  // namespace pelunox::api::hooks

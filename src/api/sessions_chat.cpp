#include "api/sessions_chat.hpp"

#include "api/extract.hpp"
#include "api/requests.hpp"
#include "chat/compact.hpp"
#include "chat/send.hpp"
// Last: it defines RECORD and F.
#include "core/json/record_define.hpp"

namespace pelunox::api {

RECORD(SendMessageRequest, optional_field(F(session_id)), required(F(content)), defaulted(F(model_id), "gpt-4o"),
       defaulted(F(provider_id)), defaulted(F(provider), "openai"), optional_field(F(api_key)),
       optional_field(F(api_base)), optional_field(F(working_dir)),
       defaulted(F(workspace_id)).with_alias("project_id"), defaulted(F(directory)), defaulted(F(agent), "build"),
       defaulted(F(attachments)), defaulted(F(mode), "build"), defaulted(F(guard), default_guard()),
       optional_field(F(surface)), optional_field(F(reasoning_effort)), defaulted(F(enabled_memory), true))

#undef F
#undef RECORD

namespace sessions {

namespace {

chat::SendRequest to_send_request(SendMessageRequest&& r)
{
    return chat::SendRequest{.session_id = std::move(r.session_id),
                             .content = std::move(r.content),
                             .model_id = std::move(r.model_id),
                             .provider_id = std::move(r.provider_id),
                             .provider = std::move(r.provider),
                             .api_key = std::move(r.api_key),
                             .api_base = std::move(r.api_base),
                             .working_dir = std::move(r.working_dir),
                             .workspace_id = std::move(r.workspace_id),
                             .directory = std::move(r.directory),
                             .agent = std::move(r.agent),
                             .attachments = std::move(r.attachments),
                             .mode = std::move(r.mode),
                             .guard = std::move(r.guard),
                             .surface = std::move(r.surface),
                             .reasoning_effort = std::move(r.reasoning_effort),
                             .enabled_memory = r.enabled_memory};
}

}  // namespace

asio::awaitable<Response> send_message(ApiState state, Request& request)
{
    auto body = json_body<SendMessageRequest>(request);
    if (!body)
        co_return std::move(body.error());
    auto sent = co_await chat::send(state, to_send_request(std::move(*body)));
    if (!sent)
        co_return error_response(sent.error());
    Json out = Json::object();
    out["session_id"] = sent->session_id;
    out["message_id"] = sent->message_id;
    if (sent->queued)
        out["queued"] = true;
    co_return json_response(200, out);
}

asio::awaitable<Response> compact_session(ApiState state, Request& req)
{
    auto body = optional_json_body<CompactRequest>(req);
    if (!body)
        co_return std::move(body.error());
    std::optional<std::string> provider_id, model_id;
    if (*body) {
        provider_id = (*body)->provider_id;
        model_id = (*body)->model_id;
    }
    auto result = co_await chat::compact_session_core(provider_id, model_id, state.app, req.param("sid"), false);
    if (!result)
        co_return error_response(result.error());
    co_return json_response(200, *result);
}

}  // namespace sessions
}  // namespace pelunox::api

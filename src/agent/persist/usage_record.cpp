#include "agent/persist/usage_record.hpp"

#include "core/log.hpp"
#include "events/bus.hpp"
#include "models/model_info.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"

namespace pelunox::agent {

stores::SessionPatch usage_patch(const std::string& provider_id, const std::string& model_id,
                                 const models::LlmUsage& usage)
{
    const models::ModelInfo info = models::lookup_model_info(model_id);
    // Output already holds the reasoning tokens (llm/usage.hpp), so they are
    // not billed a second time.
    const double cost = models::usage_cost(usage, info);

    Json tokens = Json::object();
    tokens["input"] = usage.input;
    tokens["output"] = usage.output;
    tokens["reasoning"] = usage.reasoning;
    tokens["cache_read"] = usage.cache_read;
    tokens["cache_write"] = usage.cache_write;
    return {
        {"tokens", std::move(tokens)},
        {"cost", cost},
        {"provider_id", provider_id},
        {"model_id", model_id},
        {"context_limit", info.context_window},
    };
}

void record_message_usage(services::TurnServices& app, const std::string& session_id, const std::string& message_id,
                          const std::string& provider_id, const std::string& model_id, const models::LlmUsage& usage)
{
    const stores::SessionPatch patch = usage_patch(provider_id, model_id, usage);
    std::optional<models::Session> session;
    {
        // The session's cost is recomputed from its messages, never added
        // to; the message and the session go to the file in one write.
        stores::SessionStore::WritesBeside beside;
        auto store = app.sessions().lock();
        if (auto r = store->update_message_cost(session_id, message_id, patch); !r)
            log::linef("usage", "session {}: {}", session_id, r.error().to_string());
        session = store->get_session(session_id);
    }
    if (session)
        events::emit(app.events, session_id, "session.updated", session->to_json());
}

}  // namespace pelunox::agent

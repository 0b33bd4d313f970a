#include "agent/usage_record.hpp"

#include "core/log.hpp"
#include "events/bus.hpp"
#include "lib/app_state.hpp"
#include "llm/modelinfo.hpp"

namespace pelunox::agent {

void record_message_usage(AppState& app, const std::string& session_id, const std::string& message_id,
                          const std::string& provider_id, const std::string& model_id, const llm::LlmUsage& usage)
{
    const modelinfo::ModelInfo info = modelinfo::lookup(model_id);
    // Output already holds the reasoning tokens (llm/usage.hpp), so they are
    // not billed a second time.
    const double cost = modelinfo::usage_cost(usage, info);

    Json tokens = Json::object();
    tokens["input"] = usage.input;
    tokens["output"] = usage.output;
    tokens["reasoning"] = usage.reasoning;
    tokens["cache_read"] = usage.cache_read;
    tokens["cache_write"] = usage.cache_write;
    stores::SessionStore::Patch patch = {
        {"tokens", std::move(tokens)},
        {"cost", cost},
        {"provider_id", provider_id},
        {"model_id", model_id},
        {"context_limit", info.context_window},
    };

    {
        auto store = app.sessions.lock();
        if (auto r = store->update_message(session_id, message_id, patch); !r)
            log::linef("usage", "session {}: {}", session_id, r.error().to_string());
        // The session's cost is recomputed from its messages, never added to.
        double total = 0.0;
        for (const auto& m : store->get_messages(session_id))
            total += m.cost;
        if (auto r = store->update_session(session_id, {{"cost", total}}); !r)
            log::linef("usage", "session {}: {}", session_id, r.error().to_string());
    }

    std::optional<models::Session> session = app.sessions.lock()->get_session(session_id);
    if (session)
        events::emit(app.events, session_id, "session.updated", session->to_json());
}

}  // namespace pelunox::agent

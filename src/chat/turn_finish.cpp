#include "chat/turn_finish.hpp"

#include <vector>

#include "agent/run_parts.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "models/part_kind.hpp"
#include "services/turn_services.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"

namespace pelunox::chat {

namespace {

// The stored message as JSON, or null when it is gone.
Json stored_message(const services::TurnServices& app, const std::string& session_id, const std::string& message_id)
{
    auto m = app.sessions().lock()->get_message(session_id, message_id);
    return m ? m->to_json() : Json(nullptr);
}

void emit_completed(const services::TurnServices& app, const std::string& session_id, const std::string& message_id)
{
    Json payload = Json::object();
    payload["message_id"] = message_id;
    payload["message"] = stored_message(app, session_id, message_id);
    events::emit(app.events, session_id, "message.completed", std::move(payload));
}

void patch(const services::TurnServices& app, const std::string& session_id, const std::string& message_id,
           stores::SessionStore::Patch changes)
{
    stores::SessionStore::WritesBeside beside;
    (void)app.sessions().lock()->update_message(session_id, message_id, changes);
}

// Appends the interrupted part unless the message has one; true when added.
std::optional<Json> append_interrupted(const services::TurnServices& app, const std::string& session_id,
                                       const std::string& message_id, const std::string& agent_name)
{
    Json part = Json::object();
    part["type"] = "interrupted";
    part["id"] = "interrupted";
    part = agent::tag_part(std::move(part), agent_name);

    auto store = app.sessions().lock();
    auto message = store->get_message(session_id, message_id);
    std::vector<Json> parts = message ? message->parts : std::vector<Json>{};
    for (const auto& p : parts)
        if (p.is_object() && p.value("type", Json()) == "interrupted")
            return std::nullopt;
    parts.push_back(part);
    (void)store->update_message(session_id, message_id,
                                {{"parts", Json(parts)}, {"completed_at", stores::now_iso()}});
    return part;
}

}  // namespace

Json error_part(const agent::RunError& error, const std::string& agent_name)
{
    Json part = Json::object();
    if (error.code) {
        part["type"] = "error";
        part["code"] = *error.code;
        part["status"] = error.status ? Json(*error.status) : Json(nullptr);
        part["message"] = error.message;
        part["gateway"] = error.gateway;
    } else {
        part["type"] = models::to_string(models::PartKind::Text);
        part["text"] = "Error: " + error.message;
    }
    return agent::tag_part(std::move(part), agent_name);
}

RunOutcome outcome_of(const Ending& ending)
{
    RunOutcome o;
    if (ending.result) {
        o.answer = *ending.result;
        o.final_status = ending.final_status;
        return o;
    }
    const auto& e = ending.result.error();
    o.error = e.message;
    o.error_code = e.code;
    o.http_status = e.status;
    o.ok = false;
    o.interrupted = ending.interrupted;
    return o;
}

namespace {

// The message's closing changes and "message.completed".
void close_message_held(const services::TurnServices& app, const std::string& session_id, const std::string& message_id,
                        const std::string& agent_name, const Ending& ending, bool current)
{
    if (!current) {
        {
            auto store = app.sessions().lock();
            auto m = store->get_message(session_id, message_id);
            if (m && m->completed_at.empty())
                (void)store->update_message(session_id, message_id, {{"completed_at", stores::now_iso()}});
        }
        emit_completed(app, session_id, message_id);
        return;
    }

    if (ending.result) {
        patch(app, session_id, message_id, {{"agent", agent_name}, {"completed_at", stores::now_iso()}});
    } else if (ending.interrupted) {
        if (auto part = append_interrupted(app, session_id, message_id, agent_name))
            events::emit_message_part(app.events, session_id, message_id, std::move(*part));
    } else {
        const auto& error = ending.result.error();
        std::string text = "Error: " + error.message;
        Json part = error_part(error, agent_name);
        {
            // The parts the run stored (tool calls, diffs) stay; the error
            // part follows them.
            auto store = app.sessions().lock();
            auto m = store->get_message(session_id, message_id);
            std::vector<Json> parts = m ? m->parts : std::vector<Json>{};
            parts.push_back(part);
            (void)store->update_message(session_id, message_id,
                                        {{"content", text},
                                         {"parts", Json(parts)},
                                         {"agent", agent_name},
                                         {"completed_at", stores::now_iso()}});
        }
        events::emit_message_part(app.events, session_id, message_id, part);
        events::emit_message_update(app.events, session_id, message_id, text);
    }
    emit_completed(app, session_id, message_id);
}

}  // namespace

void close_message(const services::TurnServices& app, const std::string& session_id, const std::string& message_id,
                   const std::string& agent_name, const Ending& ending, bool current)
{
    // The session's writes, held since the final answer was stored, wait
    // until the client has "message.completed"; then they go to the file in
    // one write.
    if (auto r = app.sessions().lock()->hold(session_id); !r)
        log::linef("turn", "session {}: {}", session_id, r.error().to_string());
    close_message_held(app, session_id, message_id, agent_name, ending, current);
    // The one write of the turn's end goes to the disk beside other turns'.
    stores::SessionStore::WritesBeside beside;
    if (auto r = app.sessions().lock()->release(session_id); !r)
        log::linef("turn", "session {}: {}", session_id, r.error().to_string());
}

}  // namespace pelunox::chat

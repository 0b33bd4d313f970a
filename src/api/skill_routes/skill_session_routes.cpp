/*
 * Each handler here parses the JSON body, takes its names from the path and checks the session
 * before it changes anything. A push is written straight to the session store and told to the
 * session's listeners as created, part and completed events, in that order. Feedback and skill
 * making instead fill a chat::SkillMessage and await its ingestion, whose result gives the message
 * id and whether it was queued. The helpers above the handlers shape the JSON parts and fallback
 * texts.
 */
#include "api/skill_routes/skill_session_routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/requests.hpp"
#include "api/skill_routes/skill_llm.hpp"
#include "app/app_state.hpp"
#include "chat/skill_message.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "memory/scopes.hpp"
#include "skills/authoring.hpp"
#include "skills/skill_manager.hpp"
#include "stores/ids.hpp"
#include "stores/session_store.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::api::skill_routes {

namespace {

// An absent value becomes an explicit JSON null, so a part has the same keys whether or not the
// request filled them.
Json null_or(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The session named by the path exists (and is a single name).
bool session_exists(const ApiState& state, const std::string& sid)
{
    // The name check comes first and short-circuits, so an id that is not a single name never
    // reaches the store.
    return workflows::is_single_name(sid) && state.app->sessions().lock()->get_session(sid).has_value();
}

std::string session_not_found(const std::string& sid) { return "Session '" + sid + "' not found"; }

// A kind other than "image" or "embed" falls to the text branch, so a part always comes back. Only
// embed parts carry the session and message ids, so the message must exist before its part is
// built.
Json pushed_part(const SkillPushRequest& b, const std::string& part_id, const std::string& skill,
                 const std::string& sid, const std::string& message_id)
{
    Json part = Json::object();
    if (b.kind == "image") {
        part["type"] = "skill_output";
        part["id"] = part_id;
        part["skill"] = skill;
        part["kind"] = "image";
        part["url"] = null_or(b.url);
        part["dataUrl"] = null_or(b.data_url);
        part["caption"] = null_or(b.caption);
    } else if (b.kind == "embed") {
        part["type"] = "embed";
        part["id"] = part_id;
        part["skill"] = skill;
        part["url"] = null_or(b.embed);
        part["height"] = b.height.value_or(400);
        part["title"] = null_or(b.title);
        part["session_id"] = sid;
        part["message_id"] = message_id;
    } else {
        part["type"] = "text";
        part["id"] = part_id;
        part["skill"] = skill;
        part["text"] = b.text.value_or("");
    }
    return part;
}

// The request's own text wins unless it trims to nothing. An object payload is only announced, as
// feedback_part carries it whole; another payload is written out, so skill "poll" with payload 5
// gives "Skill 'poll' sent: 5".
std::string feedback_text(const SkillFeedbackRequest& b, const std::string& skill)
{
    std::string trimmed(unicode_trim(b.text));
    if (!trimmed.empty())
        return trimmed;
    if (b.payload.is_object())
        return "Skill '" + skill + "' sent feedback.";
    return "Skill '" + skill + "' sent: " + b.payload.dump();
}

Json feedback_part(const SkillFeedbackRequest& b, const std::string& skill)
{
    Json part = Json::object();
    part["type"] = "skill_feedback";
    part["skill"] = skill;
    part["part_id"] = null_or(b.part_id);
    part["feedback_type"] = null_or(b.feedback_type);
    part["payload"] = b.payload;
    return part;
}

}  // namespace

Response skill_push(const ApiState& state, Request& req)
{
    auto body = json_body<SkillPushRequest>(req);
    if (!body)
        return std::move(body.error());
    const std::string sid = req.param("sid");
    const std::string skill = req.param("skill");
    if (!session_exists(state, sid))
        return failure_reply(404, session_not_found(sid));
    app::AppState& app = *state.app;

    // The message starts empty because its id is needed for the part and the update below. The
    // lock is taken anew for each call, so the session may go after the check above; a failed add
    // is therefore answered as a missing session too.
    auto added = app.sessions().lock()->add_message(sid, "assistant", "", {});
    if (!added)
        return failure_reply(404, session_not_found(sid));
    const std::string mid = added->id;
    events::emit(app.events, sid, "message.created", added->to_json());

    const std::string part_id = body->part_id ? *body->part_id : "skill-push-" + stores::new_id();
    // The content set below takes the request's text whatever the kind, so an image sent with text
    // keeps that text in the message although its part leaves it out.
    Json part = pushed_part(*body, part_id, skill, sid, mid);
    (void)app.sessions().lock()->update_message(
        sid, mid, {{"parts", Json::array({part})}, {"content", body->text.value_or("")}});
    events::emit_message_part(app.events, sid, mid, part);
    // Read back because `added` still holds the empty message from before the update. If the
    // message is gone by now, the event carries null.
    auto done = app.sessions().lock()->get_message(sid, mid);
    events::emit(app.events, sid, "message.completed",
                 Json{{"message_id", mid}, {"message", done ? done->to_json() : Json(nullptr)}});

    Json out = Json::object();
    out["ok"] = true;
    out["message_id"] = mid;
    return json_response(200, out);
}

// The state is taken by value so that the coroutine has its own copy across the co_await; `req`
// stays a reference and must outlive the coroutine.
asio::awaitable<Response> skill_feedback(ApiState state, Request& req)
{
    auto body = json_body<SkillFeedbackRequest>(req);
    if (!body)
        co_return std::move(body.error());
    const std::string sid = req.param("sid");
    const std::string skill = req.param("skill");
    if (!session_exists(state, sid))
        co_return failure_reply(404, session_not_found(sid));

    chat::SkillMessage msg;
    msg.session_id = sid;
    msg.text = feedback_text(*body, skill);
    msg.parts = {feedback_part(*body, skill)};
    // Feedback brings no model choice, so an empty one is passed; make_skill fills it from the
    // body.
    msg.llm = skill_llm_config(state, {});
    msg.mode = "build";
    msg.guard_policy = default_guard();
    auto sent = co_await chat::ingest_skill_message(state, std::move(msg));
    if (!sent)
        co_return failure_reply(404, sent.error().message());
    // Emitted only after the message was taken in, since the event needs the id that ingestion
    // returns.
    events::emit_global(state.app->events, "skill.feedback.received",
                        Json{{"session_id", sid}, {"skill", skill}, {"message_id", sent->message_id}});
    Json out = Json::object();
    out["ok"] = true;
    out["message_id"] = sent->message_id;
    out["queued"] = sent->queued;
    co_return json_response(200, out);
}

// Two sessions play a part: the one in the path receives the prompt, and the body's
// source_session_id names the chat to distill. They may differ, and a source without messages ends
// in 400.
asio::awaitable<Response> make_skill(ApiState state, Request& req)
{
    auto body = json_body<MakeSkillRequest>(req);
    if (!body)
        co_return std::move(body.error());
    const std::string sid = req.param("sid");
    app::AppState& app = *state.app;
    if (!session_exists(state, sid))
        co_return failure_reply(404, session_not_found(sid));
    auto messages = app.sessions().lock()->get_messages(body->source_session_id);
    if (messages.empty())
        co_return failure_reply(400, "The source chat has no messages to distill.");

    // The new skill goes to the catalogue of the company the chat belongs to.
    const std::string company = pelunox::memory::company_for_session(app.data_dir, app.sessions(), app.workspaces(), sid);
    const auto skills_dir = app.skills_for_company(company).dir();

    chat::SkillMessage msg;
    msg.session_id = sid;
    // This handler writes no file itself: the target folder goes into the prompt, and the rest is
    // left to the turn that the message starts.
    msg.text = pelunox::skills::build_skill_prompt(messages, body->target, body->name, body->instructions,
                                                   body->generalize, skills_dir);
    msg.llm = skill_llm_config(state, SkillModelChoice{body->model_id, body->provider, body->provider_id,
                                                       body->api_key, body->api_base});
    msg.mode = "build";
    msg.guard_policy = default_guard();
    auto sent = co_await chat::ingest_skill_message(state, std::move(msg));
    if (!sent)
        co_return failure_reply(400, sent.error().message());
    Json out = Json::object();
    out["ok"] = true;
    out["session_id"] = sid;
    out["message_id"] = sent->message_id;
    out["queued"] = sent->queued;
    co_return json_response(200, out);
}

}  // namespace pelunox::api::skill_routes

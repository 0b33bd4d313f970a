/*
 * Brings a skill's text into an existing session as a user message, then parks its turn or
 * launches it. The message is stored in a first hold of the store's lock, the turn's arguments are
 * built without it, and a second hold reads the state afresh and decides. A parked turn waits in
 * the chat queue under its session and message ids; a started one gets an empty assistant message
 * and goes through launch_turn, as an ordinary chat message does. Events follow once each hold has
 * ended.
 */
#include "chat/skill_message.hpp"

#include <filesystem>
#include <optional>

#include "chat/model_probes.hpp"
#include "chat/queue.hpp"
#include "chat/turn_start.hpp"
#include "core/log.hpp"
#include "core/text/utf8.hpp"
#include "events/bus.hpp"
#include "services/turn_services.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox::chat {

namespace {

// Falls back to the process's current folder, made valid UTF-8 because a path may hold other
// bytes. The error code overload keeps a failed lookup from throwing; it gives an empty string
// instead.
std::string skill_turn_dir(const models::Session& session)
{
    if (!session.directory.empty())
        return session.directory;
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : utf8_lossy(p.string());
}

void note_skill_failure(const Result<void>& r, std::string_view what)
{
    if (!r)
        log::linef("chat", "{}: {}", what, r.error().to_string());
}

// Model, provider, key and base address come straight from the message's own configuration, with
// no settings lookup. The message id stays unset, as the assistant message exists only once the
// turn starts.
TurnArgs skill_turn_args(const SkillMessage& msg, std::string dir, models::Surface surface, bool image)
{
    TurnArgs args;
    args.session_id = msg.session_id;
    args.goal = msg.text;
    args.model = msg.llm.model;
    args.provider = msg.llm.provider;
    args.workspace_dir = std::move(dir);
    args.mode = msg.mode;
    args.guard_policy = msg.guard_policy;
    args.agent = "main";
    args.api_key = msg.llm.api_key;
    args.api_base = msg.llm.base_url;
    args.image_input = image;
    args.enabled_memory = true;
    args.surface = surface;
    return args;
}

// What one hold of the store's lock decided.
struct SkillDecision {
    bool queued = false;
    // Can be empty for a queued message too, when it could not be read back; no update event is
    // sent then.
    std::optional<models::Message> queued_user;
    // Empty when the message was queued, but also when the assistant message could not be added,
    // so the queued flag is tested first.
    std::optional<models::Message> assistant;
};

}  // namespace

asio::awaitable<Result<SkillMessageOutcome>> ingest_skill_message(ChatRuntime state, SkillMessage msg)
{
    const services::TurnServices& app = *state.services;
    const std::string sid = msg.session_id;
    auto session = app.sessions().lock()->get_session(sid);
    if (!session)
        co_return fail("Session '" + sid + "' not found");
    std::string dir = skill_turn_dir(*session);
    // Noted separately because the folder chosen above is filled in from the process when the
    // session has none, which hides the difference.
    const bool no_folder = session->directory.empty();

    models::Message user;
    {
        auto store = app.sessions().lock();
        auto added = store->add_message(sid, "user", msg.text, msg.parts);
        if (!added)
            co_return fail("could not store the message: " + added.error().to_string());
        // A failure here is only logged: the message is already stored and its turn goes ahead.
        note_skill_failure(store->update_message(sid, added->id, {{"mode", msg.mode}}), "could not set the mode");
        // Read back so that the event shows the mode; if that fails, the message as first added is
        // used.
        auto again = store->get_message(sid, added->id);
        user = again ? std::move(*again) : std::move(*added);
    }
    events::emit(app.events, sid, "message.created", user.to_json());

    const models::Surface surface = *app.surface.lock();
    const bool image = model_supports_image(app.providers(), "", msg.llm.model);
    TurnArgs args = skill_turn_args(msg, std::move(dir), surface, image);
    args.without_workspace = no_folder;

    SkillDecision d;
    {
        auto store = app.sessions().lock();
        // Fetched again, since the session read at the start may have begun or ended a turn while
        // the lock was free.
        auto current = store->get_session(sid);
        if (current && current->state == models::SessionState::Working) {
            d.queued = true;
            note_skill_failure(store->queue_message(sid, stores::QueuedSend{user.id}), "could not queue the message");
            // Put in under the same hold as the queue record, so whoever takes the lock next finds
            // both.
            state.chat_queue->put(sid, user.id, QueuedTurn{args});
            d.queued_user = store->get_message(sid, user.id);
        } else {
            const stores::SessionPatch working = {
                {"state", models::to_string(models::SessionState::Working)}, {"agent", "main"}};
            note_skill_failure(store->update_session(sid, working), "could not mark the session working");
            // Works on the store already locked here, so the working state and the message that
            // will hold the answer appear together.
            auto added = prepare_assistant_message(*store, sid, msg.mode, std::nullopt);
            if (added)
                d.assistant = std::move(*added);
            else
                log::linef("chat", "could not add the assistant message in {}: {}", sid, added.error().to_string());
        }
    }

    if (d.queued) {
        if (d.queued_user)
            events::emit(app.events, sid, "message.updated",
                         Json{{"message_id", user.id}, {"message", d.queued_user->to_json()}});
        co_return SkillMessageOutcome{user.id, true};
    }
    events::emit(app.events, sid, "session.working", Json{{"id", sid}});
    if (!d.assistant) {
        // The session is already marked working and no turn will run to clear that, so it is
        // closed here. The user message stays stored and the outcome is still a success.
        end_turn(state, sid);
        co_return SkillMessageOutcome{user.id, false};
    }
    events::emit(app.events, sid, "message.created", d.assistant->to_json());
    // Set before the arguments are moved away; it tells the turn which message to fill.
    args.message_id = d.assistant->id;
    co_await launch_turn(state, std::move(args));
    co_return SkillMessageOutcome{user.id, false};
}

}  // namespace pelunox::chat

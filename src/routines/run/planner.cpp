#include "routines/run/planner.hpp"

#include "chat/turn_cli.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "routines/model_choice.hpp"
#include "routines/run/turn_launch.hpp"
#include "routines/store.hpp"
#include "routines/texts.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox::routines {

namespace {

struct PlannerMessage {
    std::string session_id;
    std::string message_id;
};

// The planner session (made and titled when new or untitled) with the
// user's words stored in it.
Result<PlannerMessage> store_planner_message(const RoutineHandle& app, const PlanInput& input,
                                             const std::string& message)
{
    std::optional<std::string_view> wanted;
    if (input.session_id)
        wanted = *input.session_id;
    auto got = TRY(app.sessions().lock()->get_or_create_session(wanted, "", ""));
    const models::Session& session = got.session;
    if (got.created || session.title.empty() || session.title == "New Session") {
        (void)app.sessions().lock()->update_session(session.id, {{"title", std::string(kPlannerSessionTitle)}});
        events::emit(app.events, session.id, "session.created", session.to_json());
    }
    auto user = TRY(app.sessions().lock()->add_message(session.id, "user", message, {}));
    events::emit(app.events, session.id, "message.created", user.to_json());
    return PlannerMessage{session.id, user.id};
}

// The planner's working folder: the manager's current folder, "." when it
// cannot be read.
std::string planner_dir()
{
    std::string dir = chat::current_dir_text();
    return dir.empty() ? std::string(".") : dir;
}

}  // namespace

asio::awaitable<Reply> plan_routine(chat::ChatRuntime state, PlanInput input)
{
    const RoutineHandle& app = *state.routine_handle;
    const std::string message(unicode_trim(input.message));
    if (message.empty())
        co_return err("message is required");
    std::optional<Routine> editing;
    if (input.routine_id) {
        for (auto& r : load(app.data_dir))
            if (r.id == *input.routine_id) {
                editing = std::move(r);
                break;
            }
    }
    auto stored = store_planner_message(app, input, message);
    if (!stored)
        co_return err(500, stored.error().to_string());
    const std::string sid = stored->session_id;
    std::string task = planner_task(message, editing ? &*editing : nullptr);

    Result<void> started = [&]() -> Result<void> {
        if (session_busy(app, sid))
            return fail(std::string(kSessionBusy));
        return {};
    }();
    Result<ModelChoice> model = fail("");
    if (started) {
        model = resolve_default_model(app.providers());
        if (!model)
            started = tl::unexpected(model.error());
    }
    if (started)
        started = claim_session(app, sid);
    if (started) {
        ClaimedTurn turn{sid, std::move(task), std::move(*model), planner_dir()};
        TurnDone dropped;  // the planner's reply is read from the session
        started = co_await start_claimed_turn(state, std::move(turn), std::move(dropped));
    }

    Reply reply;
    reply.body = Json::object();
    reply.body["session_id"] = sid;
    reply.body["message_id"] = stored->message_id;
    reply.body["started"] = started.has_value();
    reply.body["error"] = started ? Json(nullptr) : Json(started.error().to_string());
    co_return reply;
}

}  // namespace pelunox::routines

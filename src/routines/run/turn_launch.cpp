#include "routines/run/turn_launch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "chat/turn_start.hpp"
#include "events/bus.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"

namespace pelunox::routines {

bool session_busy(const RoutineHandle& app, const std::string& session_id)
{
    auto session = app.sessions().lock()->get_session(session_id);
    return session && session->state == models::SessionState::Working;
}

Result<void> claim_session(const RoutineHandle& app, const std::string& session_id)
{
    auto store = app.sessions().lock();
    auto session = store->get_session(session_id);
    if (session && session->state == models::SessionState::Working)
        return fail(std::string(kSessionBusy));
    return store->update_session(session_id, {{"state", "working"}, {"agent", "build"}});
}

void release_session(const RoutineHandle& app, const std::string& session_id)
{
    (void)app.sessions().lock()->set_state(session_id, models::SessionState::Idle);
    events::emit(app.events, session_id, "session.idle", Json{{"id", session_id}});
}

TurnResult turn_result_of(const chat::RunOutcome& outcome)
{
    TurnResult r;
    r.completed = outcome.ok;
    if (outcome.ok) {
        r.answer = outcome.answer;
        r.status = outcome.final_status;
    } else {
        r.error = outcome.error;
        r.error_code = outcome.error_code;
        r.http_status = outcome.http_status;
    }
    return r;
}

asio::awaitable<Result<void>> start_claimed_turn(chat::ChatRuntime state, ClaimedTurn turn, TurnDone done)
{
    const RoutineHandle& app = *state.routine_handle;
    const std::string sid = turn.session_id;
    Result<models::Message> assistant = [&] {
        auto store = app.sessions().lock();
        return chat::prepare_assistant_message(*store, sid, "build", std::string("build"));
    }();
    if (!assistant) {
        release_session(app, sid);
        co_return tl::unexpected(assistant.error());
    }
    events::emit(app.events, sid, "message.created", assistant->to_json());
    events::emit(app.events, sid, "session.working", Json{{"id", sid}});

    const ModelAbilities abilities = model_abilities(app.providers(), turn.model);
    chat::TurnArgs args;
    args.session_id = sid;
    args.message_id = assistant->id;
    args.goal = std::move(turn.task);
    args.model = turn.model.model;
    args.provider = turn.model.provider_kind;
    args.provider_id = turn.model.provider_id;
    args.api_key = turn.model.api_key;
    args.api_base = turn.model.base_url;
    args.workspace_dir = std::move(turn.working_dir);
    args.mode = "build";
    args.guard_policy = "allow";
    args.agent = "build";
    args.thinking = abilities.thinking;
    args.thinking_probe = abilities.thinking_unset;
    args.image_input = abilities.image;
    args.enabled_memory = true;
    args.surface = *app.surface.lock();
    args.generation = co_await state.runs->register_turn(sid);

    auto ex = co_await asio::this_coro::executor;
    auto task = [state, args = std::move(args), done = std::move(done)]() mutable -> asio::awaitable<void> {
        chat::RunOutcome outcome = co_await chat::run_agent_task(std::move(state), std::move(args));
        if (done)
            done(turn_result_of(outcome));
    };
    asio::co_spawn(ex, std::move(task), asio::detached);
    co_return Result<void>{};
}

}  // namespace pelunox::routines

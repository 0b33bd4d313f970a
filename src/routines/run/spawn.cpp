#include "routines/run/spawn.hpp"

#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "events/bus.hpp"
#include "routines/model_choice.hpp"
#include "routines/run/recording.hpp"
#include "routines/run/turn_launch.hpp"
#include "routines/store.hpp"
#include "routines/texts.hpp"
#include "stores/ids.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::routines {

namespace {

constexpr std::string_view kUntitled = "New Session";

// The routine's session, made when it has none or it is gone, and titled
// after the routine while it has no title of its own.
Result<models::Session> routine_session(const RoutineHandle& app, const Routine& routine, const std::string& working)
{
    auto store = app.sessions().lock();
    std::optional<std::string_view> wanted;
    if (!routine.session_id.empty())
        wanted = routine.session_id;
    auto got = TRY(store->get_or_create_session(wanted, routine.workspace_id, working));
    models::Session session = std::move(got.session);
    if (got.created || session.title.empty() || session.title == kUntitled) {
        std::string title = std::string(kSessionTitlePrefix) + routine.title;
        (void)store->update_session(session.id, {{"title", title}});
        session.title = std::move(title);
    }
    return session;
}

// Writes the run's session and start time on the stored routine.
void note_run_start(const RoutineHandle& app, const std::string& routine_id, const std::string& session_id)
{
    auto saved = update(app.data_dir, [&](std::vector<Routine>& list) {
        for (auto& r : list) {
            if (r.id != routine_id)
                continue;
            r.session_id = session_id;
            r.last_run = stores::now_iso();
            return Change::Save;
        }
        return Change::Keep;
    });
    if (!saved)
        log::linef("routines", "cannot note the start of routine {}: {}", routine_id, saved.error().to_string());
}

// The user message of the run and the two events that announce it.
Result<void> announce_run(const RoutineHandle& app, const Routine& routine, const std::string& sid,
                          const std::string& task, bool initial)
{
    std::string content = std::string(initial ? kInitialRunHeader : kScheduledRunHeader) + "\n\n" + task;
    auto message = TRY(app.sessions().lock()->add_message(sid, "user", content, {}));
    events::emit(app.events, sid, "message.created", message.to_json());
    Json fired = Json::object();
    fired["routine_id"] = routine.id;
    fired["session_id"] = sid;
    fired["initial"] = initial;
    events::emit_global(app.events, "routine.fired", std::move(fired));
    return {};
}

void log_run(const Routine& routine, std::string_view what, std::string_view failure)
{
    log::line("routines", fmt::format("run of '{}' {}: {}", routine.title, what, failure));
}

}  // namespace

std::string routine_workspace_path(const RoutineHandle& app, const Routine& routine)
{
    if (unicode_blank(routine.workspace_id))
        return {};
    auto workspace = app.workspaces().lock()->get_workspace(routine.workspace_id);
    return workspace ? workspace->path : std::string();
}

asio::awaitable<Result<std::string>> spawn_routine_run(chat::ChatRuntime state, Routine routine, bool initial)
{
    const RoutineHandle& app = *state.routine_handle;
    const std::string working = routine.working_dir(app.data_dir, routine_workspace_path(app, routine));
    auto session = routine_session(app, routine, working);
    if (!session) {
        log_run(routine, "failed to start", session.error().to_string());
        co_return tl::unexpected(session.error());
    }
    const std::string sid = session->id;
    routine.session_id = sid;
    if (session_busy(app, sid)) {
        log_run(routine, "skipped", kSessionBusy);
        co_return fail(std::string(kSessionBusy));
    }
    const std::string task = initial ? initial_task(routine) : scheduled_task(routine, stores::now_iso());

    auto model = resolve_model_for_routine(app.providers(), routine);
    if (!model) {
        // Written and announced like any run, then recorded as a panic.
        note_run_start(app, routine.id, sid);
        (void)announce_run(app, routine, sid, task, initial);
        const std::string failure = model.error().to_string();
        log_run(routine, "failed to start", failure);
        record_routine_result(app, routine.id, "panic", failure);
        co_return fail(failure);
    }

    if (auto claimed = claim_session(app, sid); !claimed) {
        log_run(routine, "skipped", claimed.error().to_string());
        co_return tl::unexpected(claimed.error());
    }
    note_run_start(app, routine.id, sid);
    if (auto announced = announce_run(app, routine, sid, task, initial); !announced) {
        release_session(app, sid);
        log_run(routine, "failed to start", announced.error().to_string());
        co_return tl::unexpected(announced.error());
    }

    ClaimedTurn turn{sid, task, std::move(*model),
                  routine.working_dir(app.data_dir, routine_workspace_path(app, routine))};
    std::shared_ptr<const RoutineHandle> owner = state.routine_handle;
    const std::string routine_id = routine.id;
    TurnDone done = [owner, routine_id](const TurnResult& result) { apply_run_outcome(*owner, routine_id, result); };
    auto started = co_await start_claimed_turn(state, std::move(turn), std::move(done));
    if (!started) {
        const std::string failure = started.error().to_string();
        log_run(routine, "failed to start", failure);
        record_routine_result(app, routine.id, "panic", failure);
        co_return fail(failure);
    }
    co_return sid;
}

}  // namespace pelunox::routines

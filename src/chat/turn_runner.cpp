#include "chat/turn_runner.hpp"

#include <exception>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "agent/run.hpp"
#include "chat/memory_extraction.hpp"
#include "chat/queue.hpp"
#include "chat/turn_finish.hpp"
#include "chat/turn_prepare.hpp"
#include "chat/wisdom_reviews.hpp"
#include "memory_extract/triggers.hpp"
#include "services/turn_services.hpp"
#include "wisdom/retro/retro.hpp"

namespace pelunox::chat {

namespace {

asio::awaitable<agent::RunResult> run_guarded(agent::AgentRun& run, std::string goal, std::vector<std::string> images)
{
    try {
        co_return co_await run.run(std::move(goal), std::move(images));
    } catch (const std::exception& e) {
        co_return tl::unexpected(agent::RunError::plain(std::string("internal error: ") + e.what()));
    }
}

}  // namespace

asio::awaitable<RunOutcome> run_agent_task(ChatRuntime state, TurnArgs args)
{
    const services::TurnServices& app = *state.services;
    const std::string sid = args.session_id;
    const std::string mid = args.message_id;

    // One turn per session at a time: held until the very end.
    auto turn_lock = co_await state.runs->turn_lock(sid);
    auto held = co_await turn_lock->lock();

    if (co_await state.runs->generation(sid) != args.generation) {
        // A newer turn was registered while this one waited: it owns the
        // session. This turn's message is closed so nobody waits for it.
        close_message(app, sid, mid, args.agent, Ending{.result = std::string()}, false);
        if (args.review || args.refine_title) {
            const Executor ex = co_await asio::this_coro::executor;
            start_side_requests(state, args, ex);
        }
        co_return RunOutcome{};
    }

    // Registered before the agent choice, so that an abort also ends a
    // classification in progress.
    auto [flag, interrupt] = state.cancel_flags->start_with_token(sid);
    auto prepared = co_await prepare_turn(state, args, flag, interrupt);
    const std::string agent_name = prepared.choice.agent;
    auto final_status = prepared.context.run_status;

    auto run = std::make_unique<agent::AgentRun>(std::move(prepared.context), std::move(prepared.memory));
    run->older_steps = std::move(prepared.older);
    agent::RunResult result = co_await run_guarded(*run, std::move(prepared.goal), std::move(prepared.images));
    // A turn that ended before its first request still lets its side
    // requests go.
    if (run->ctx.after_first_request) {
        const Executor ex = co_await asio::this_coro::executor;
        std::exchange(run->ctx.after_first_request, nullptr)(ex);
    }
    // A browser handed to the user goes back with the turn that handed it,
    // however the turn ended (answered, aborted, its session deleted).
    if (app.browser_handoffs)
        app.browser_handoffs->lock()->erase(sid);
    Ending ending;
    ending.result = std::move(result);
    // Interruption is the cancel flag, never the wording of an error.
    ending.interrupted = !ending.result && interrupt.cancelled();
    if (ending.result)
        ending.final_status = final_status->get();

    const bool current = co_await state.runs->generation(sid) == args.generation;
    close_message(app, sid, mid, agent_name, ending, current);
    // Post-turn: memory extraction when enough new messages wait (in the
    // background; the turn does not wait for it).
    auto extraction_ex = co_await asio::this_coro::executor;
    memory_extract::Folder extraction_folder;
    if (!args.workspace_dir.empty() && !args.without_workspace)
        extraction_folder = args.workspace_dir;
    memory_extract::maybe_extract_run_end(memory_extraction(state, extraction_ex), sid, extraction_folder);
    // Post-turn: a retro review when the turn took enough model steps (of
    // the whole memory, also when the turn ended before its first request).
    run->restore_older_steps();
    const uint64_t model_steps =
        run->memory->with([](const agent::MemorySteps& steps) { return model_step_count(steps); });
    wisdom::retro::maybe_run(wisdom_reviews(state, extraction_ex), sid, agent_name, model_steps);
    state.cancel_flags->remove_own(sid, flag);
    if (current)
        end_turn(state, sid);

    run.reset();
    held.unlock();
    state.runs->finish(sid, args.generation, std::move(turn_lock));
    co_return outcome_of(ending);
}

}  // namespace pelunox::chat

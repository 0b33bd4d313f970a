// The turn driver: turn start, the loop head with its endings, and the model
// call of each step with its stall and transient-error retries.

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "agent/agent_text.hpp"
#include "agent/code/code_debug_harness.hpp"
#include "agent/loop_state.hpp"
#include "agent/output/output_markers.hpp"
#include "agent/output/output_recovery.hpp"
#include "agent/run_parts.hpp"
#include "agent/step/step_output.hpp"
#include "agent/turn_goal.hpp"
#include "core/log.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "llm/errors.hpp"
#include "models/part_kind.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

// Each pass makes one model call and hands a complete output to handle_output. The turn ends on an
// interrupt, a model_call result that is already final, an Ending from handle_output, or the step
// limit. Every exit after start_turn first runs persist_usage_if_changed, so usage added since the
// last save is not lost with the turn.
asio::awaitable<RunResult> AgentRun::run(std::string task, std::vector<std::string> images)
{
    co_await start_turn(*this, task, images);

    loop::LoopState st;
    st.limit = ctx.config.max_steps;
    // Kept in the loop state because a native final answer is checked against it, and a rejected
    // one sends the loop on.
    st.debug = co_await harness::start_debug_mode(*this);
    for (;;) {
        // Strictly greater, so the step equal to the limit still runs, as the final one: with a
        // limit of 20, step 20 is asked and step 21 ends the turn.
        if (st.step > st.limit) {
            co_await persist_usage_if_changed();
            co_return std::string(loop::kStepLimitText);
        }
        if (ctx.interrupt.cancelled()) {
            co_await persist_usage_if_changed();
            co_return loop::interrupted();
        }
        st.final_step = st.step == st.limit || st.wrap_up;

        // Three outcomes: Retry asks the same step again without advancing the step number, a
        // RunResult ends the turn, and a StepOutput goes on to be handled.
        loop::ModelCallOutcome call = co_await loop::model_call(*this, st);
        if (std::holds_alternative<loop::Retry>(call))
            continue;
        if (auto* ended = std::get_if<RunResult>(&call)) {
            co_await persist_usage_if_changed();
            co_return std::move(*ended);
        }
        loop::Ending ending = co_await loop::handle_output(*this, st, std::move(std::get<StepOutput>(call)));
        if (ending) {
            co_await persist_usage_if_changed();
            co_return std::move(*ending);
        }
        // Reached only when handle_output gave no ending. A step that recorded nothing but
        // reasoning therefore uses up a step too, while retries do not.
        ++st.step;
    }
}

namespace loop {

namespace {

// Builds the part that reports a failed attempt. `next` is the wall-clock time in milliseconds of
// the coming attempt, or 0 when there will be none; the id is the same for every attempt.
Json retry_part(uint64_t attempt, std::string message, std::string code, bool gateway, uint64_t next)
{
    Json p = Json::object();
    p["type"] = models::to_string(models::PartKind::Retry);
    p["id"] = "retry";
    p["attempt"] = attempt;
    p["message"] = std::move(message);
    p["code"] = std::move(code);
    p["gateway"] = gateway;
    p["next"] = next;
    return p;
}

// Waits `delay_ms` in 250 ms slices, looking at the interrupt flag before
// each. False when the turn was interrupted.
asio::awaitable<bool> wait_for_retry(AgentRun& run, uint64_t delay_ms)
{
    auto& clock = *run.ctx.clock;
    const auto start = clock.now();
    for (;;) {
        if (run.ctx.interrupt.cancelled())
            co_return false;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
        // The sign test must come before the cast: a negative elapsed time would turn into a huge
        // unsigned value and end the wait at once. A delay that is no multiple of the slice is
        // overrun: 600 ms ends after the third sleep, at about 750 ms.
        if (elapsed >= 0 && static_cast<uint64_t>(elapsed) >= delay_ms)
            co_return true;
        co_await clock.sleep(std::chrono::milliseconds(250));
    }
}

// A stalled output whose retries are used up: the turn ends with what the
// provider sent and a sentence saying what it did.
asio::awaitable<RunResult> interrupted_answer(AgentRun& run, const LoopState& st, const StepOutput& out, bool silent)
{
    std::string narration = streaming::clean_narration(unicode_trim(out.text));
    const std::string_view what = silent ? kProviderWentQuiet : kProviderStoppedMidAnswer;
    std::string answer;
    if (!unicode_blank(narration))
        answer = fmt::format("{}\n\n[The response was interrupted before finishing: {}. Ask me to continue if "
                             "you'd like the rest.]",
                             narration, what);
    else
        answer = fmt::format("The response was interrupted before producing a complete answer: {}. Please try "
                             "again or ask a follow-up question.",
                             what);
    std::vector<Json> parts;
    std::string_view thought = unicode_trim(streaming::split_final_answer_marker(out.reasoning).prose);
    if (!thought.empty())
        parts.push_back(reasoning_part(st.step, thought));
    parts.push_back(text_part(st.step, answer));
    // Set before the parts are persisted, as on the other paths that finish with an answer.
    run.finishing = true;
    co_await run.persist_parts(std::move(parts), answer);
    if (!out.provider_blocks.empty())
        co_await run.persist_provider_blocks(out.provider_blocks);
    co_await run.persist_message_usage(run.usage_totals);
    co_return answer;
}

}  // namespace

// Makes one attempt at the step. Transient errors and stalls both pass through may_retry, are
// shown as a failed attempt and wait before Retry is returned; an interrupt during that wait ends
// the turn.
asio::awaitable<ModelCallOutcome> model_call(AgentRun& run, LoopState& st)
{
    StepResult result = co_await run.generate_step(st.step, st.step == st.limit, st.wrap_up);
    auto& clock = *run.ctx.clock;

    if (!result) {
        RunError& e = result.error();
        // A failure that used the step's retries up ends the turn as it is.
        if (!e.code || !llm::errors::is_transient_stream_code(*e.code) || run.retry_budget.spent)
            co_return RunResult(tl::unexpected(std::move(e)));
        st.retry_attempt += 1;
        // The cap keeps the 64-bit count from wrapping in the narrower cast. A longer wait asked
        // for by the provider wins: a computed 2000 ms against 5000 ms waits 5000 ms.
        uint64_t delay = llm::errors::retry_delay_for_attempt(static_cast<unsigned>(std::min<uint64_t>(st.retry_attempt, 1000)));
        if (e.retry_after_ms)
            delay = std::max(delay, *e.retry_after_ms);
        // Decided before the part is built, since the part's `next` depends on it. The attempt is
        // shown even when no retry follows.
        const bool again = run.may_retry(delay);
        Json part = retry_part(st.retry_attempt, first_chars(e.message, 300), *e.code, e.gateway,
                               again ? clock.wall_ms() + delay : 0);
        co_await run.show_failed_attempt(std::move(part));
        if (!again)
            co_return RunResult(tl::unexpected(run.retries_spent(e)));
        if (!co_await wait_for_retry(run, delay))
            co_return interrupted();
        co_return Retry{};
    }

    StepOutput& out = *result;
    // Any output ends a run of errors, but a stall sets the count to 1 again below, so a transient
    // error straight after a stall is reported as attempt 2.
    st.retry_attempt = 0;
    if (!out.stalled) {
        // Only a complete output clears the stall counts; transient errors in between leave them
        // alone. Its usage is not added here because handle_output does that, and adding it twice
        // would inflate the totals.
        run.step_went_through();
        st.quiet_stalls = 0;
        st.mid_stalls = 0;
        co_return std::move(out);
    }

    // A stall: the provider went quiet before the answer was complete. It
    // is a failed attempt like any other: the step's retry count and window
    // bound it, and it is kept with the message.
    add_usage(run.usage_totals, out.usage);
    bool produced = !unicode_blank(out.text) || !out.tool_calls.empty() || !out.provider_blocks.empty();
    // Silent means nothing at all arrived. A stall with reasoning but no text counts as mid-answer
    // and gets the smaller limit.
    bool silent = !produced && unicode_blank(out.reasoning);
    uint64_t& count = silent ? st.quiet_stalls : st.mid_stalls;
    const uint64_t limit = silent ? 5 : 3;
    // The two kinds are counted apart. With a limit of 3, three mid-answer stalls can be retried
    // and the fourth ends the turn with what arrived, unless may_retry refuses sooner.
    if (count >= limit)
        co_return co_await interrupted_answer(run, st, out, silent);
    count += 1;
    uint64_t delay = llm::errors::retry_delay_for_attempt(static_cast<unsigned>(count));
    st.retry_attempt = 1;
    const bool again = run.may_retry(delay);
    Json part = retry_part(1,
                           silent ? "Provider went quiet before answering; retrying\u2026"
                                  : "Provider paused mid-answer; retrying\u2026",
                           "stall", run.ctx.config.is_pelunox_gateway(), again ? clock.wall_ms() + delay : 0);
    if (!again) {
        // Replaces the "retrying" message, which no longer holds; `next` is already 0 here.
        part["message"] = fmt::format("{} (gave up after {} failed attempt{})",
                                      silent ? kProviderWentQuiet : kProviderStoppedMidAnswer,
                                      run.retry_budget.failures, run.retry_budget.failures == 1 ? "" : "s");
        co_await run.show_failed_attempt(std::move(part));
        co_return co_await interrupted_answer(run, st, out, silent);
    }
    log::line("", fmt::format("agent step {}: provider stall (silent={}) \u2014 retrying {}/{} after {}ms", st.step,
                              silent ? "true" : "false", count, limit, delay));
    co_await run.show_failed_attempt(std::move(part));
    if (!co_await wait_for_retry(run, delay))
        co_return interrupted();
    co_return Retry{};
}

}  // namespace loop

}  // namespace pelunox::agent

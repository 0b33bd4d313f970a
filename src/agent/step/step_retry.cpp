/*
 * Opens the stream of a step and decides what to do with each refusal: change the request and
 * resend at once, wait and resend, or give up. open_step_stream loops over attempts, asks
 * decide_refusal for the action and refusal_retry_delay_ms for the wait, and keeps its progress in
 * the caller's endpoint and plan. A table guarded by a mutex and shared by the whole process
 * records, per address, when an answer last began and which requests are still waiting. From it
 * one turn learns that a provider is up through the requests of others, and can cut short its wait
 * after a failed connection.
 */
#include "agent/step/step_retry.hpp"

#include <mutex>
#include <unordered_map>

#include "agent/run.hpp"
#include "agent/step/step_generate.hpp"
#include "llm/efforts.hpp"

namespace pelunox::agent {

namespace asio = boost::asio;

// The checks run in order and the first match wins, so a rejection of the effort leads to a
// fallback even if the error is also marked retryable: resending the same effort would be refused
// again.
RefusalAction decide_refusal(const llm::LlmError& error, const llm::ModelEndpoint& endpoint, const RequestPlan& plan)
{
    const bool none_effort = !endpoint.thinking && endpoint.reasoning_effort == "none";
    const bool status_400 = error.status == 400;
    if (plan.openai && (endpoint.thinking || none_effort)) {
        if (llm::efforts::is_reasoning_effort_rejection(error))
            return RefusalAction::EffortFallback;
        // While it is unknown whether the model takes thinking, any 400 is treated as a refusal of
        // the effort, even if its text does not say so. Once that is settled, the same 400 ends
        // the step.
        if (plan.thinking_fallback_open) {
            if (error.retryable)
                return RefusalAction::DelayedRetry;
            return status_400 ? RefusalAction::EffortFallback : RefusalAction::GiveUp;
        }
        return error.retryable ? RefusalAction::DelayedRetry : RefusalAction::GiveUp;
    }
    if (error.retryable)
        return RefusalAction::DelayedRetry;
    // Reached by requests without an effort to lower. A 400 drops thinking once; the fallback is
    // closed by that, so a second 400 gives up.
    if (plan.thinking_fallback_open && status_400)
        return RefusalAction::ThinkingFallback;
    return RefusalAction::GiveUp;
}

uint64_t refusal_retry_delay_ms(const llm::LlmError& error, unsigned attempt)
{
    // The floor guards against a hint that is too short: 200 ms becomes 1,000 ms, 5,000 ms stays.
    return std::max<uint64_t>(error.retry_delay(attempt), kMinRetryDelayMs);
}

// Changes the plan, so it must be called exactly once per failure. A failed connection gets the
// short blip wait while the provider is known to answer and blips are left, otherwise one chosen
// by the number of earlier connection waits, starting with 0.
uint64_t refusal_retry_delay_ms(const llm::LlmError& error, RequestPlan& plan, bool provider_answers)
{
    namespace errors = llm::errors;
    if (error.connection_failed) {
        const double spread = errors::connection_retry_spread();
        if (provider_answers && plan.blip_retries < errors::kConnectionBlipRetries) {
            ++plan.blip_retries;
            return errors::connection_blip_delay_ms(spread);
        }
        return errors::connection_retry_delay_ms(plan.connection_retries++, spread);
    }
    // A refusal ends the run of failed connections.
    plan.connection_retries = 0;
    plan.blip_retries = 0;
    return refusal_retry_delay_ms(error, plan.attempt);
}

namespace {

// A multiset, because several requests to one address may carry the same time, and because its
// first element is the oldest one.
struct AnswerStamps {
    std::mutex mu;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> at;
    // When each request still waiting for its answer was sent, by address.
    std::unordered_map<std::string, std::multiset<std::chrono::steady_clock::time_point>> awaited;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
AnswerStamps& answer_stamps()
{
    static AnswerStamps stamps;
    return stamps;
}

}  // namespace

void note_answer_began(const std::string& url)
{
    auto& s = answer_stamps();
    std::lock_guard lock(s.mu);
    s.at.insert_or_assign(url, std::chrono::steady_clock::now());
}

bool answered_lately(const std::string& url, std::chrono::milliseconds within)
{
    auto& s = answer_stamps();
    std::lock_guard lock(s.mu);
    auto it = s.at.find(url);
    return it != s.at.end() && std::chrono::steady_clock::now() - it->second <= within;
}

// Keeps the iterator of its own entry. Neither a multiset nor the nodes of an unordered_map move
// when others are added or removed, so it stays valid until the destructor uses it.
AwaitedAnswer::AwaitedAnswer(std::string url) : url_(std::move(url))
{
    auto& s = answer_stamps();
    std::lock_guard lock(s.mu);
    at_ = s.awaited[url_].insert(std::chrono::steady_clock::now());
}

// Erasing by iterator removes this request alone, where erasing by value would also take others
// sent at the same instant. The emptied set is dropped because answer_awaited_for reads its first
// element without checking.
AwaitedAnswer::~AwaitedAnswer()
{
    auto& s = answer_stamps();
    std::lock_guard lock(s.mu);
    auto it = s.awaited.find(url_);
    it->second.erase(at_);
    if (it->second.empty())
        s.awaited.erase(it);
}

// Looks at the oldest waiting request: with two sent 150 ms and 20 ms ago and a limit of 100 ms,
// the answer is true.
bool answer_awaited_for(const std::string& url, std::chrono::milliseconds held)
{
    auto& s = answer_stamps();
    std::lock_guard lock(s.mu);
    auto it = s.awaited.find(url);
    return it != s.awaited.end() && std::chrono::steady_clock::now() - *it->second.begin() >= held;
}

bool provider_shown_up(const std::string& url)
{
    return answered_lately(url, kAnsweringLately) || answer_awaited_for(url, kAwaitedLongEnough);
}

bool wait_may_end_as_blip(const llm::LlmError& error, const RequestPlan& plan, bool provider_was_up)
{
    // A burst's other requests show it within moments: past the first three
    // waits (up to a second) a provider that has shown nothing is down, and
    // its waits are not looked into.
    constexpr unsigned kWatchedWaits = 3;
    // Expects the plan after refusal_retry_delay_ms has counted the current wait, so the counter
    // reads 1 to 3 during the first three waits.
    return error.connection_failed && !provider_was_up && plan.blip_retries < llm::errors::kConnectionBlipRetries &&
           plan.connection_retries <= kWatchedWaits;
}

// Takes back the step counted when the long wait began: 2 connection retries and 0 blips become 1
// and 1. The next connection wait then does not grow because of this one.
void count_as_blip(RequestPlan& plan)
{
    if (plan.connection_retries > 0)
        --plan.connection_retries;
    ++plan.blip_retries;
}

asio::awaitable<tl::expected<llm::LlmStream, RunError>> open_step_stream(
    AgentRun& run, llm::ModelEndpoint& endpoint, RequestPlan& plan, std::vector<llm::ChatRequestMessage> messages,
    std::vector<llm::ToolDef> tools)
{
    Clock& clock = *run.ctx.clock;
    const std::vector<std::string> stops = stop_sequences();
    // Sent again as they are after a refusal: shared, not copied per attempt.
    auto shared = std::make_shared<const std::vector<llm::ChatRequestMessage>>(std::move(messages));
    for (;;) {
        if (run.ctx.interrupt.cancelled())
            co_return tl::unexpected(RunError::plain(kInterruptedText));
        llm::generate::CallOptions limits;
        limits.timeout = run.ctx.config.request_timeout;
        limits.first_byte_timeout = run.attempt_first_byte_limit();
        // Registered for the time of the call, so that other turns can see this address holding a
        // request.
        std::optional<AwaitedAnswer> awaited{std::in_place, endpoint.url};
        auto opened =
            co_await llm::generate::generate_stream_shared(endpoint, shared, tools, stops, run.ctx.interrupt, limits);
        // Must end before the error is handled. Otherwise provider_shown_up would count this
        // failed request as one the provider is still holding.
        awaited.reset();
        if (opened) {
            note_answer_began(endpoint.url);
            co_return std::move(*opened);
        }
        const llm::LlmError& error = opened.error();

        switch (decide_refusal(error, endpoint, plan)) {
        // Fallbacks resend at once and leave the attempt number alone. With candidates high,
        // medium, low, a refused "high" is followed by "medium", then "low", and after that by a
        // request without thinking.
        case RefusalAction::EffortFallback:
            if (!endpoint.thinking && endpoint.reasoning_effort == "none") {
                endpoint.reasoning_effort.reset();
            } else if (plan.candidate_index + 1 < plan.effort_candidates.size()) {
                ++plan.candidate_index;
                endpoint.reasoning_effort = plan.effort_candidates[plan.candidate_index];
            } else {
                // Every effort was refused: the model takes neither effort nor thinking.
                run.persist_thinking(false);
                run.persist_no_supported_efforts();
                // With thinking off, the effort cleared and the fallback closed, decide_refusal
                // can no longer return a fallback, which keeps this loop from going round forever.
                endpoint.thinking = false;
                plan.thinking_fallback_open = false;
                endpoint.reasoning_effort.reset();
            }
            continue;
        case RefusalAction::ThinkingFallback:
            run.persist_thinking(false);
            endpoint.thinking = false;
            plan.thinking_fallback_open = false;
            continue;
        case RefusalAction::DelayedRetry: {
            // Read once, so the choice of the delay and the choice to watch for a blip rest on the
            // same answer.
            const bool provider_up = provider_shown_up(endpoint.url);
            const uint64_t delay = refusal_retry_delay_ms(error, plan, error.connection_failed && provider_up);
            const bool may_end_as_blip = wait_may_end_as_blip(error, plan, provider_up);
            // Drawn once before the wait; drawing it in the loop would move the threshold at every
            // look.
            const uint64_t blip_delay =
                may_end_as_blip ? llm::errors::connection_blip_delay_ms(llm::errors::connection_retry_spread()) : 0;
            const bool gateway = run.ctx.config.is_pelunox_gateway();
            // When no retry is allowed, the part is sent with 0 as its next time, and the break
            // leaves the switch for the failure below.
            if (!run.may_retry(delay, !error.connection_failed)) {
                co_await run.show_failed_attempt(retry_part(plan.attempt, error.user_message, error.code, gateway, 0));
                break;
            }
            // The wait runs from the time the part announces, its own write
            // included.
            const Clock::TimePoint started = clock.now();
            co_await run.show_failed_attempt(
                retry_part(plan.attempt, error.user_message, error.code, gateway, clock.wall_ms() + delay));
            for (;;) {
                if (run.ctx.interrupt.cancelled())
                    co_return tl::unexpected(RunError::plain(kInterruptedText));
                auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
                const auto waited = static_cast<uint64_t>(elapsed.count());
                if (waited >= delay)
                    break;
                // Another request has shown meanwhile that the provider is up, so the rest of the
                // long wait is skipped, though not before the short blip delay has passed.
                if (may_end_as_blip && waited >= blip_delay && provider_shown_up(endpoint.url)) {
                    count_as_blip(plan);
                    break;
                }
                // A short wait is not rounded up to the poll; a wait that may
                // end as a blip's looks at the provider more often.
                co_await clock.sleep(std::min<std::chrono::milliseconds>(may_end_as_blip ? kBlipWatch : kRetryPoll,
                                                                         std::chrono::milliseconds(delay - waited)));
            }
            ++plan.attempt;
            continue;
        }
        case RefusalAction::GiveUp:
            break;
        }
        // Reached by GiveUp and by a retry that was not allowed. It carries the error's own
        // message, while the live part shows the user message; a spent budget lets retries_spent
        // replace the whole error.
        RunError failure;
        failure.message = error.message;
        failure.code = error.code;
        failure.status = error.status;
        failure.gateway = run.ctx.config.is_pelunox_gateway();
        if (run.retry_budget.spent)
            failure = run.retries_spent(failure);
        co_return tl::unexpected(std::move(failure));
    }
}

}  // namespace pelunox::agent

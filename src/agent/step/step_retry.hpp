#pragma once
// Opening the stream of a step, with the step's one policy for refusals:
// switch the effort or thinking off and send again at once, wait and send
// again (showing a live "retry" part with the planned time), or give up with
// a RunError. Part of AgentRun::generate_step.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "agent/agent_memory.hpp"
#include "core/awaitable.hpp"
#include "llm/endpoint.hpp"
#include "llm/errors.hpp"
#include "llm/messages.hpp"
#include "llm/stream_generate.hpp"

namespace pelunox::agent {

class AgentRun;

// The failure state of one step's requests. `config` (thinking, effort) is
// changed in place by the fallbacks.
struct RequestPlan {
    bool openai = false;
    bool thinking_fallback_open = false;
    std::vector<std::string> effort_candidates;
    size_t candidate_index = 0;
    unsigned attempt = 1;
    // Connections in a row that failed before the answer began and were
    // tried again after a short wait in this call, and of them those tried
    // again at once while the provider answered others.
    unsigned connection_retries = 0;
    unsigned blip_retries = 0;
};

// What to do after a refused request.
enum class RefusalAction { EffortFallback, ThinkingFallback, DelayedRetry, GiveUp };
RefusalAction decide_refusal(const llm::LlmError& error, const llm::ModelEndpoint& endpoint, const RequestPlan& plan);

// The delay before the next attempt: the provider's Retry-After (at most
// 120 s) or the table value of the attempt, and never less than 1 s.
uint64_t refusal_retry_delay_ms(const llm::LlmError& error, unsigned attempt);
// The same for the call's plan: a connection that failed before any byte
// of the answer is tried again after a short wait
// (llm::errors::connection_retry_delay_ms of the failed connections in a
// row, counted in the plan), or at once (kConnectionBlipRetryMs) for the
// first kConnectionBlipRetries of them while `provider_answers` others;
// every other failure waits refusal_retry_delay_ms.
uint64_t refusal_retry_delay_ms(const llm::LlmError& error, RequestPlan& plan, bool provider_answers = false);

// The provider at `url` began an answer now (real time, any turn of the
// process), and whether it did within `within` of now.
void note_answer_began(const std::string& url);
bool answered_lately(const std::string& url, std::chrono::milliseconds within);

// A request sent to the provider at `url` whose answer has not begun, from
// its making until it is dropped (the answer began or the request failed).
class AwaitedAnswer {
public:
    explicit AwaitedAnswer(std::string url);
    ~AwaitedAnswer();
    AwaitedAnswer(const AwaitedAnswer&) = delete;
    AwaitedAnswer& operator=(const AwaitedAnswer&) = delete;

private:
    std::string url_;
    std::multiset<std::chrono::steady_clock::time_point>::iterator at_;
};
// Whether a request to the provider at `url` has waited for its answer for
// at least `held` (real time, any turn of the process): the provider took
// that connection, so one of its connections that failed is a blip.
bool answer_awaited_for(const std::string& url, std::chrono::milliseconds held);
// Whether the provider at `url` is shown to be up: it began an answer lately
// or holds another request long enough (kAnsweringLately, kAwaitedLongEnough).
bool provider_shown_up(const std::string& url);

// A connection that failed before the provider was shown to be up waits the
// doubling wait; when the provider shows it is up during that wait (the
// other requests of a burst held past kAwaitedLongEnough), the failure was a
// blip after all. Whether the wait that `plan` was just given for `error`
// may end so (one of the first three doubling waits), and the plan counted as
// if it had been a blip from the start.
bool wait_may_end_as_blip(const llm::LlmError& error, const RequestPlan& plan, bool provider_was_up);
void count_as_blip(RequestPlan& plan);

// Sends the request until the stream opens, a fallback or delayed retry
// gives up, or the interrupt flag is set ("Agent interrupted.").
Awaitable<tl::expected<llm::LlmStream, RunError>> open_step_stream(AgentRun& run, llm::ModelEndpoint& endpoint,
                                                                   RequestPlan& plan,
                                                                   std::vector<llm::ChatRequestMessage> messages,
                                                                   std::vector<llm::ToolDef> tools);

}  // namespace pelunox::agent

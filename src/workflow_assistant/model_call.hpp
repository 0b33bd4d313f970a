#pragma once
// The assistant's model calls: one call with its own retries on overload and
// rate limits, and the self-check in which a verifier model compares a
// graph's plain-language summary with what the user asked.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "llm/messages.hpp"
#include "workflow_assistant/handle.hpp"

namespace pelunox::workflow_assistant {

namespace asio = boost::asio;

// How the waits between retries are spent. The default is a timer on the
// running executor; tests put a recording one in its place.
using Pause = std::function<Awaitable<void>(std::chrono::seconds)>;
Pause timer_pause();

// Designing calls and verifier calls per call_assistant_llm.
inline constexpr unsigned kCallAttempts = 4;

// The Secretary's model answering `messages`, through its one-permit gate.
// A failure whose text carries "429", "Concurrency limit", "503" or "502"
// is tried again after 3, 6 and 9 s. Errors begin "LLM call failed: ".
Awaitable<Result<std::string>> call_assistant_llm(const AssistantHandle& app,
                                                  std::vector<llm::ChatRequestMessage> messages,
                                                  std::optional<uint32_t> max_tokens, const Pause& pause);

struct Verdict {
    bool passed = false;
    std::string reason;
};

// Whether the graph does what the user asked, by a verifier model (at most
// two calls when its answer holds no JSON). Never fails: every problem is a
// failed verdict with its reason.
Awaitable<Verdict> verify_graph_info(const AssistantHandle& app, std::string user_request, std::string summary,
                                     std::string graph_json, const Pause& pause);

}  // namespace pelunox::workflow_assistant

#pragma once
// The advisory model calls of a turn (goal inference, the task controller):
// calls whose failure never fails the turn. Each is limited in time as a
// whole; a call that runs out of time or fails gives nothing, and a
// streamed call that is given up is stopped. With the turn's interrupt flag
// a call also gives nothing at once when the flag is set, whatever the
// request is waiting on.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/cancel_token.hpp"
#include "llm/endpoint.hpp"
#include "llm/messages.hpp"

namespace pelunox::agent {

// One non-streamed call: the answer text, or nothing on failure or timeout.
Awaitable<std::optional<std::string>> advisory_generate(llm::ModelEndpoint endpoint,
                                                        std::vector<llm::ChatRequestMessage> messages,
                                                        std::chrono::milliseconds limit,
                                                        std::optional<CancelToken> interrupt = std::nullopt);

// One streamed call: the text of its text and final-answer deltas in arrival
// order once the stream ends (other events ignored), or nothing when it
// could not start or the limit passed first (partial text dropped).
Awaitable<std::optional<std::string>> advisory_stream(llm::ModelEndpoint endpoint,
                                                      std::vector<llm::ChatRequestMessage> messages,
                                                      std::vector<llm::ToolDef> tools, std::chrono::milliseconds limit,
                                                      std::optional<CancelToken> interrupt = std::nullopt);

}  // namespace pelunox::agent

#pragma once
// One background review call: the review model, no tools, the whole reply,
// within a time limit on the extraction's clock. When the limit passes first
// the HTTP transfer is stopped, not left running. No lock is held meanwhile.

#include <chrono>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "llm/config.hpp"
#include "llm/messages.hpp"

namespace pelunox::scribe {

// The reply text; fails with `timeout_message` when the limit passes first,
// else with the provider error's text.
Awaitable<Result<std::string>> review_call(llm::LlmConfig config, std::vector<llm::ChatRequestMessage> messages,
                                           Clock& clock, std::chrono::milliseconds limit, std::string timeout_message);

}  // namespace pelunox::scribe

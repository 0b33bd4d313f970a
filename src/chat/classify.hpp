#pragma once
// Choosing the persona and mode of a turn that asked for "auto": the
// persona classifier (agents/classify.hpp) is shown the session's recent
// chat and the new task, and its pick is resolved against the agent
// catalogue. Nothing stored.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agents/classify.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/handle.hpp"
#include "llm/endpoint.hpp"
#include "services/turn_services.hpp"

namespace pelunox::chat {

struct Classification {
    std::string agent;
    std::string mode;
};

struct ClassifyOptions {
    // Abandons the attempt in progress and gives up when set.
    CancelToken interrupt;
    // A message left out of the recent chat besides `message_id` (the turn's
    // own user message, which the model already sees as the task); empty:
    // none.
    std::string leave_out;
    std::chrono::milliseconds attempt_limit = agents::kClassifyAttemptLimit;
};

// The persona (name, mode) for the task, or nothing after two failed or
// unparseable attempts. `message_id` (the assistant message the turn fills)
// is left out of the recent chat.
Awaitable<std::optional<Classification>> auto_classify(std::shared_ptr<const services::TurnServices> app,
                                                       std::string session_id, std::string message_id, std::string task,
                                                       llm::ModelEndpoint endpoint, ClassifyOptions options = {});
// The same over a turn handle built here from the root.
template <OtherThan<services::TurnServices> Root>
Awaitable<std::optional<Classification>> auto_classify(const std::shared_ptr<Root>& root, std::string session_id,
                                                       std::string message_id, std::string task,
                                                       llm::ModelEndpoint endpoint, ClassifyOptions options = {})
{
    return auto_classify(services::make_turn_services(root), std::move(session_id), std::move(message_id),
                         std::move(task), std::move(endpoint), std::move(options));
}

}  // namespace pelunox::chat

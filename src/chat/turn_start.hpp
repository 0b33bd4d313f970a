#pragma once
// Starting chat turns: what the chat endpoint and the queue drain share.

#include <chrono>
#include <optional>
#include <string>

#include "app/forward.hpp"
#include "chat/runtime.hpp"
#include "chat/turn_runner.hpp"
#include "core/awaitable.hpp"
#include "models/message.hpp"
#include "stores/forward.hpp"

namespace pelunox::chat {

// Pause between the end of a turn and the start of the next queued message.
inline constexpr std::chrono::milliseconds kDrainDelay{2000};

// A turn about to start: its assistant message is stored, its arguments are
// complete but for the generation.
struct StartedTurn {
    std::string user_message_id;
    // The user message as stored (none when it was deleted meanwhile).
    std::optional<models::Message> user_message;
    models::Message assistant;
    TurnArgs args;
};

// Adds the empty assistant message of a turn with its mode (and agent, when
// given) and reads it back. The caller holds the store's lock.
Result<models::Message> prepare_assistant_message(stores::SessionStore& store, const std::string& session_id,
                                                  const std::string& mode, const std::optional<std::string>& agent);

// Registers the turn (its generation) and starts run_agent_task as a task of
// its own; returns without waiting for the turn.
Awaitable<void> launch_turn(ChatRuntime state, TurnArgs args);

}  // namespace pelunox::chat

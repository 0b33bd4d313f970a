#pragma once
// What a user does to a session from outside its turn: delete it, act on
// its queued messages (cancel one, send one now, push one ahead of the
// rest), abort its turn, or roll it back to a message. Each stores the
// change, tells the running turn and the waiting questions, and emits the
// session's events.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chat/runtime.hpp"
#include "models/message.hpp"

namespace pelunox::chat {

// Deletes the session and its queued turns; its event subscribers go and
// "session.removed" is announced to everyone.
void delete_session(const ChatRuntime& state, const std::string& session_id);

// Removes a message waiting behind the running turn; false when the store
// reports that it was no longer waiting.
bool cancel_queued(const ChatRuntime& state, const std::string& session_id, const std::string& message_id);

// Moves a waiting message to the front and stops the running turn so it
// starts next; false when it was not waiting.
bool send_now(const ChatRuntime& state, const std::string& session_id, const std::string& message_id);

// Like send_now, and drops every other waiting message; the number dropped.
std::size_t force_push(const ChatRuntime& state, const std::string& session_id, const std::string& message_id);

// Stops the running turn and rejects its questions, then stops the session's
// running subagents through `cancel_subagents` (which answers how many it
// stopped; the subagent module sits above this one); a session a Secretary
// pipeline watches is marked idle at once. The number of subagents stopped.
std::size_t abort_turn(const ChatRuntime& state, const std::string& session_id,
                       const std::function<std::size_t()>& cancel_subagents = {});

// The manager's stop: every running turn is stopped as abort_turn stops
// one, and given up to `limit` to store what it streamed and close its
// message as interrupted. The number of turns still running after it.
Awaitable<std::size_t> stop_every_turn(const ChatRuntime& state, std::chrono::milliseconds limit);

// Removes the message and everything after it and leaves the session idle;
// the removed messages as stored, or nothing when the session is unknown.
std::optional<std::vector<models::Message>> rollback(const ChatRuntime& state, const std::string& session_id,
                                                     const std::string& message_id);

}  // namespace pelunox::chat

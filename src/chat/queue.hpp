#pragma once
// Chat messages waiting behind a session's running turn, and what the turn
// runner uses of the chat side:
//
//   - `file_context`: the attached file texts as one block for the model;
//   - `end_turn`: what a turn calls when it ends (and is still the session's
//     latest): starts the drain when messages wait, else marks the session
//     "idle", both decided under one hold of the session store's lock, so a
//     message queued at that moment is never left behind;
//   - `spawn_next_queued`: the drain itself: 2 s later it takes the oldest
//     waiting message and starts it as the next turn, or marks the session
//     "idle" when none is left (again one hold of the lock).
//
// The session store keeps the order of the waiting messages (`QueuedSend`,
// message ids only); `ChatQueue` keeps, beside it, the turn settings each one
// was queued with. Both change together under the session store's lock
// (lock order: session store, then the chat queue).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/runtime.hpp"
#include "chat/turn_runner.hpp"
#include "core/json/json.hpp"

namespace pelunox::chat {

// The settings of one queued chat message: the turn it becomes. `args`
// carries everything but the assistant message id and the generation, which
// are drawn when the turn starts.
struct QueuedTurn {
    TurnArgs args;
};

class ChatQueue {
public:
    void put(const std::string& session_id, const std::string& message_id, QueuedTurn turn);
    // Removes and returns the settings of that message, if any.
    std::optional<QueuedTurn> take(const std::string& session_id, const std::string& message_id);
    void erase(const std::string& session_id, const std::string& message_id);
    void erase_session(const std::string& session_id);
    std::size_t size(const std::string& session_id) const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::map<std::string, QueuedTurn>> turns_;
};

// One part per attachment, in order: {"type": "image", "name", "mime",
// "dataUrl"} for an image, {"type": "file", "name", "mime", "content"} for
// anything else.
std::vector<Json> build_attachment_parts(const std::vector<Json>& attachments);

// "=== ATTACHED FILE: <name> ===\n<content>" for every attachment with a
// non-empty "content" text, joined by a blank line; "" when none has one.
std::string file_context(const std::vector<Json>& attachments);

// Starts the drain for the session as a task of its own (see above).
void spawn_next_queued(const ChatRuntime& state, std::string session_id);

// Called by a turn at its end, when it is still the session's latest turn.
void end_turn(const ChatRuntime& state, const std::string& session_id);

}  // namespace pelunox::chat

#pragma once
// One staff turn: a staff member answers one text in a chat session through
// the system's one turn runner, and the reply goes back to the caller.
//
//   auto r = co_await run_turn_sync_with_sid(state, member, "", "staff:ada", text, std::nullopt);
//   // r: (reply, session id), or the error text
//
// The turn picks the workspace (the given one, else the member's primary
// assignment's, else the default company's Secretary workspace), opens or
// creates the session (an id or a routing key), records the channel origin
// on it, stores the user's message and an empty assistant message with their
// events, marks the session working, resolves the member's model, registers
// the turn and awaits run_agent_task under the member's own guard. A
// completed or interrupted run gives the reply (possibly empty: a turn that a
// newer one superseded answers nothing); a failed run gives its partial reply
// or "Error: " and the run's error as the error text.

#include <functional>
#include <optional>
#include <string>

#include "chat/runtime.hpp"
#include "chat/turn_runner.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "staff/staff.hpp"

namespace pelunox::staff::run {

// Where the text of a turn came from (channel messages only).
struct TurnOrigin {
    std::string channel;
    std::string channel_title;
    std::string peer;
    std::string peer_title;
};

struct TurnReply {
    std::string reply;
    std::string session_id;
};

// What a delegating caller adds to a turn.
struct Delegation {
    // How many delegations led to this turn (0: none).
    unsigned depth = 0;
    // Told the turn's session id once it is known, before the run starts.
    std::function<void(const std::string& session_id)> on_session;
    // Nobody can answer the turn's questions (TurnArgs::no_user).
    bool no_user = false;
};

// Everything of a turn before the run: the session, the two messages and
// their events, "working", and the run's arguments (all but the generation).
struct PreparedStaffTurn {
    chat::TurnArgs args;
};
Result<PreparedStaffTurn> prepare_staff_turn(const chat::ChatRuntime& state, const Staff& staff,
                                             const std::string& workspace, const std::string& session_id,
                                             const std::string& text, const std::optional<TurnOrigin>& origin);

Awaitable<Result<TurnReply>> run_turn_sync_with_sid(chat::ChatRuntime state, Staff staff, std::string workspace,
                                                    std::string session_id, std::string text,
                                                    std::optional<TurnOrigin> origin, Delegation delegation = {});

// The same turn; the reply alone.
Awaitable<Result<std::string>> run_turn_sync(chat::ChatRuntime state, Staff staff, std::string workspace,
                                             std::string session_id, std::string text, std::optional<TurnOrigin> origin,
                                             Delegation delegation = {});

// The peer the session keeps when a turn arrives from `incoming`: a stored
// handle ("@...") or number (ten or more ASCII digits) stays; an empty stored
// peer takes any incoming one; a stored name gives way only to a handle or
// number. None: leave the stored peer.
std::optional<std::string> peer_to_write(std::string_view stored, const std::string& incoming);

}  // namespace pelunox::staff::run

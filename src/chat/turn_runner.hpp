#pragma once
// run_agent_task: the one routine through which every front end runs one
// agent turn in a chat session (chat requests, the message queue, the
// terminal, staff members, subagents, routines, skill messages).
//
// The caller has stored the user's message and an empty assistant message
// and registered the turn (`co_await state.runs->register_turn(sid)` gives
// its generation). The routine then
//   - takes the session's turn lock (turns of one session run one after
//     another) and ends at once when a newer turn was registered meanwhile,
//   - chooses the agent and mode ("auto": the previous reply's, or the
//     classifier), builds the persona and the goal text, registers the
//     session's cancel flag, marks the session "working",
//   - rebuilds the working memory from the stored messages, configures the
//     run (AgentConfig, tools with guard, policy, questions, diff box and
//     interrupt; persistence; the session goal map) and runs it,
//   - writes the turn's ending on the assistant message ("message.completed"),
//     removes the cancel flag and hands the session to its next queued
//     message or marks it "idle" ("session.idle").
//
//   TurnArgs args{.session_id = sid, .message_id = mid, .goal = text, ...};
//   args.generation = co_await state.runs->register_turn(sid);
//   asio::co_spawn(ex, run_agent_task(state, std::move(args)), asio::detached);
//
// Failures never escape: they end up in the assistant message and in the
// RunOutcome.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "wisdom/scribe/pending_review.hpp"
#include "guard/forward.hpp"
#include "models/surface.hpp"

namespace pelunox::chat {

// How a turn ended. A turn that was superseded before it started has every
// field empty and ok true.
struct RunOutcome {
    // The final answer of a successful turn; empty otherwise.
    std::string answer;
    // The run error's message, without any prefix; empty on success.
    std::string error;
    // The status the final answer reported (successful turns only).
    std::optional<std::string> final_status;
    std::optional<std::string> error_code;
    std::optional<uint16_t> http_status;
    bool ok = true;
    // The turn stopped because its cancel flag was set.
    bool interrupted = false;
};

// The arguments of one turn, owned by the turn.
struct TurnArgs {
    std::string session_id;
    // The assistant message the turn fills (created empty by the caller).
    std::string message_id;
    // The user's message text.
    std::string goal;
    // Started by the chat send use case for a message the user wrote; only
    // such a turn of the Secretary reads as the manager's own order.
    bool user_request = false;
    std::string model;
    // Provider kind: selects the wire format.
    std::string provider;
    // Id of the provider record; empty when the caller has none.
    std::string provider_id;
    // The turn's working directory.
    std::string workspace_dir;
    // Neither the session nor the request names a folder: the working
    // directory is only where the manager runs, and the turn's memories are
    // kept in the one scope of conversations without a workspace.
    bool without_workspace = false;
    // Attachments of the user's message; images among them reach the model.
    std::vector<Json> attachments;
    // "build", "plan", "debug" or "auto".
    std::string mode = "build";
    // Command-policy word ("allow", "confirm", "deny", ...).
    std::string guard_policy = "allow";
    // Agent (persona) name; "auto" asks for an automatic choice.
    std::string agent = "build";
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    std::optional<std::string> reasoning_effort;
    // The generation the caller's registration produced.
    uint64_t generation = 0;
    // The message's side requests, started once the turn's first model
    // request is out (its stream open) or when the turn ends without one,
    // so that they never go out ahead of the answer's: the review of a
    // correction, and the title of a new chat (from `goal`).
    std::optional<wisdom::scribe::PendingReview> review;
    bool refine_title = false;
    // Replaces the turn's default guard (staff and subagent turns).
    std::shared_ptr<const guard::Guard> guard_override;
    // Extended thinking on.
    bool thinking = false;
    // Thinking is tried because the model's support for it is not known yet.
    bool thinking_probe = false;
    // The model accepts image input.
    bool image_input = false;
    bool enabled_memory = true;
    models::Surface surface = models::Surface::desktop;
    // Nobody can answer this turn's questions (a run that no user started):
    // an act that the guard would put to the user is refused as unasked.
    bool no_user = false;
    // How many delegations led to this turn (a staff turn started by
    // another turn's staff runner: 1, and so on).
    unsigned delegation_depth = 0;
};

// Starts the turn's side requests (TurnArgs::review, refine_title) on `on`.
void start_side_requests(const ChatRuntime& state, const TurnArgs& args, const Executor& on);


// Runs one turn to its end (see above).
Awaitable<RunOutcome> run_agent_task(ChatRuntime state, TurnArgs args);

}  // namespace pelunox::chat

#pragma once
// What the chat use cases share beside the application state: the cancel
// flag of each running turn, the per-session turn registry, the questions
// waiting for the user, the shared guard and the chat queue. Copies share
// the same objects.
//
// Turn registration (callers that start a turn): `co_await register_turn(sid)`
// gives the turn its generation; the turn runner takes `turn_lock(sid)`,
// waits for it, and compares `generation(sid)` with its own when it holds the
// lock and when the turn ends.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/forward.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/locked.hpp"
#include "guard/forward.hpp"
#include "guard/live.hpp"
#include "questions/forward.hpp"
#include "services/forward.hpp"

namespace pelunox::groups {
struct GroupHandle;
}
namespace pelunox::routines {
struct RoutineHandle;
}
namespace pelunox::staff {
struct StaffHandle;
}

namespace pelunox::workflow_engine {
class StartedEngine;
}

namespace pelunox::chat {

class ChatQueue;
struct TurnDelegates;

struct RunState {
    // Held for the whole of one turn of the session.
    std::shared_ptr<AsyncMutex> turn_lock;
    // Turns registered for the session so far.
    std::uint64_t generation = 0;
};

class TurnRegistry {
public:
    explicit TurnRegistry(Executor ex) : ex_(std::move(ex)), mu_(ex_) {}

    Awaitable<std::uint64_t> register_turn(const std::string& session_id);
    Awaitable<std::shared_ptr<AsyncMutex>> turn_lock(const std::string& session_id);
    Awaitable<std::uint64_t> generation(const std::string& session_id);
    // Drops the entry of a session that is gone, unless a turn still holds
    // or waits for its lock (that turn compares generations with it).
    Awaitable<void> forget(std::string session_id);
    // Drops the entry when the turn of `generation` ends as the session's
    // last one: no newer turn was registered and none holds or waits for
    // the lock beside `lock`, the caller's own copy, handed in. A session
    // left alone keeps nothing here; its next turn starts a new entry. Done
    // only when the registry is free at once: otherwise the entry stays
    // until the next turn's end or the session's deletion.
    void finish(const std::string& session_id, std::uint64_t generation, std::shared_ptr<AsyncMutex> lock);
    // The executor background tasks of the chat side run on.
    const Executor& executor() const { return ex_; }

private:
    RunState& entry(const std::string& session_id);

    Executor ex_;
    AsyncMutex mu_;
    std::map<std::string, RunState> runs_;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class CancelFlags {
public:
    // A new flag (false) for the turn starting in the session.
    CancelFlag start(const std::string& session_id);
    // Removes the session's flag (the turn ended or the session is gone).
    void remove(const std::string& session_id);
    // Removes the session's flag only while it is still `flag`: a turn that
    // ends leaves alone the flag of a newer turn of the session.
    void remove_own(const std::string& session_id, const CancelFlag& flag);
    // Sets the session's flag; false when no turn runs there.
    bool cancel(const std::string& session_id);
    // The sessions whose turn has a flag registered, in order.
    std::vector<std::string> running();
    // start() for a turn that also waits on a token: cancel() fires it.
    std::pair<CancelFlag, CancelToken> start_with_token(const std::string& session_id);

    // A cancel for a turn that may not have started yet (a subagent's turn):
    // the next start() in the session begins cancelled and consumes the mark.
    // Ordinary chat sessions never get one.
    void mark_pending_cancel(const std::string& session_id);
    // Drops a mark no turn consumed (the subagent's run has ended).
    void clear_pending_cancel(const std::string& session_id);

private:
    // Consumes the session's mark; whether there was one.
    bool take_pending_cancel(const std::string& session_id);

    Locked<std::map<std::string, CancelFlag>> flags_;
    Locked<std::map<std::string, CancelToken>> tokens_;
    Locked<std::set<std::string>> pending_;
};

struct ChatRuntime {
    std::shared_ptr<app::AppState> app;
    std::shared_ptr<CancelFlags> cancel_flags;
    std::shared_ptr<TurnRegistry> runs;
    // Where guarded tools and ask_user wait for the user's answers.
    std::shared_ptr<questions::QuestionService> questions;
    // The shared guard (guard.json) of turns without a narrower one; saving
    // the policy file replaces it for every copy.
    guard::LiveGuard guard;
    // Settings of the chat messages waiting behind a running turn.
    std::shared_ptr<ChatQueue> chat_queue;
    // Staff and subagent delegation and staff members' guards (see
    // chat/delegates.hpp); null: none.
    std::shared_ptr<const TurnDelegates> delegates;
    // The narrow handles of the run parts above the chat layer, built once
    // from the root by create() (each keeps the root alive): the turn
    // handle (services/turn_services.hpp), which subagent runs also take
    // theirs from, the routines', the staff turns' and the team rooms'.
    std::shared_ptr<services::TurnServices> services;
    std::shared_ptr<const routines::RoutineHandle> routine_handle;
    std::shared_ptr<const staff::StaffHandle> staff_handle;
    std::shared_ptr<const groups::GroupHandle> group_handle;
    // The root's slot for its running workflow engine (the rooms'
    // workflow interactions start runs on it).
    std::shared_ptr<workflow_engine::StartedEngine> workflow_engine;

    // `ex` runs the registry's asynchronous lock.
    static ChatRuntime create(std::shared_ptr<app::AppState> app, Executor ex);
};

}  // namespace pelunox::chat

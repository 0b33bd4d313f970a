/*
 * Decides which turn of a session is current, carries cancels to running turns, and builds the set
 * of objects the chat side shares. Registry entries appear on first use and are dropped once only
 * the map, or the map and an ending turn, own the session's lock. Flags, tokens and early cancels
 * sit in three separately locked containers, so the order in which they are updated matters. The
 * registry's own mutex guards its map only for the length of a lookup, not for a turn.
 */
#include "chat/runtime.hpp"

#include "agent/persist/persist_rebuild.hpp"
#include "app/app_state.hpp"
#include "chat/hooks.hpp"
#include "chat/queue.hpp"
#include "groups/handle.hpp"
#include "guard/guard.hpp"
#include "http/reach.hpp"
#include "platform/process.hpp"
#include "questions/question_service.hpp"
#include "routines/handle.hpp"
#include "services/turn_services.hpp"
#include "staff/handle.hpp"
#include "stores/session_store.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::chat {

// The caller must hold `mu_`. A new entry starts at generation 0 with a fresh lock, and callers
// copy what they need from the reference before they release `mu_`.
RunState& TurnRegistry::entry(const std::string& session_id)
{
    auto it = runs_.find(session_id);
    if (it == runs_.end())
        it = runs_.emplace(session_id, RunState{std::make_shared<AsyncMutex>(ex_), 0}).first;
    return it->second;
}

asio::awaitable<std::uint64_t> TurnRegistry::register_turn(const std::string& session_id)
{
    auto guard = co_await mu_.lock();
    // The first turn gets 1 and the next 2; the first then reads 2 from generation() and knows it
    // is no longer the latest.
    co_return ++entry(session_id).generation;
}

asio::awaitable<std::shared_ptr<AsyncMutex>> TurnRegistry::turn_lock(const std::string& session_id)
{
    auto guard = co_await mu_.lock();
    // The copy raises the lock's use count, which forget() and finish() read to see whether a turn
    // still needs the entry.
    co_return entry(session_id).turn_lock;
}

asio::awaitable<std::uint64_t> TurnRegistry::generation(const std::string& session_id)
{
    auto guard = co_await mu_.lock();
    co_return entry(session_id).generation;
}

asio::awaitable<void> TurnRegistry::forget(std::string session_id)
{
    auto guard = co_await mu_.lock();
    auto it = runs_.find(session_id);
    // A count of 1 means that only the map owns the lock. New copies are handed out under `mu_`,
    // so the count cannot rise before the erase.
    if (it != runs_.end() && it->second.turn_lock.use_count() == 1)
        runs_.erase(it);
}

void TurnRegistry::finish(const std::string& session_id, std::uint64_t generation, std::shared_ptr<AsyncMutex> lock)
{
    // Never a wait at the end of a turn: a turn suspended here while the
    // loop is torn down would be destroyed with executors already gone.
    auto guard = mu_.try_lock();
    if (!guard)
        return;
    // The caller has to move its copy in, or the count would be 3 and the entry would stay. The
    // lock is compared as well as the generation because a recreated entry counts from 1 again and
    // could repeat the number with a different lock.
    auto it = runs_.find(session_id);
    // The entry's and `lock`, the caller's.
    if (it != runs_.end() && it->second.generation == generation && it->second.turn_lock == lock &&
        lock.use_count() == 2)
        runs_.erase(it);
}

CancelFlag CancelFlags::start(const std::string& session_id)
{
    // An early cancel is consumed here and makes the flag start as true; the following start()
    // begins with false again.
    auto flag = std::make_shared<std::atomic<bool>>(take_pending_cancel(session_id));
    flags_.with([&](auto& m) { m[session_id] = flag; });
    return flag;
}

std::pair<CancelFlag, CancelToken> CancelFlags::start_with_token(const std::string& session_id)
{
    CancelToken token;
    // The token is stored before the flag because cancel() looks for the flag first. In the
    // reverse order, a cancel in between would set the new flag and miss its token.
    tokens_.with([&](auto& m) { m.insert_or_assign(session_id, token); });
    CancelFlag flag = start(session_id);
    // An early cancel only left a mark and fired no token, so the token is fired here.
    if (flag->load())
        token.cancel();
    return {flag, token};
}

void CancelFlags::mark_pending_cancel(const std::string& session_id)
{
    pending_.with([&](auto& s) { s.insert(session_id); });
}

void CancelFlags::clear_pending_cancel(const std::string& session_id)
{
    pending_.with([&](auto& s) { s.erase(session_id); });
}

bool CancelFlags::take_pending_cancel(const std::string& session_id)
{
    // Test and removal are one step under the lock, so two starts cannot both consume the same
    // mark.
    return pending_.with([&](auto& s) { return s.erase(session_id) > 0; });
}

void CancelFlags::remove(const std::string& session_id)
{
    flags_.with([&](auto& m) { m.erase(session_id); });
    tokens_.with([&](auto& m) { m.erase(session_id); });
}

void CancelFlags::remove_own(const std::string& session_id, const CancelFlag& flag)
{
    // Compares the pointers, not the values, to recognise the turn's own flag.
    bool removed = flags_.with([&](auto& m) {
        auto it = m.find(session_id);
        if (it == m.end() || it->second != flag)
            return false;
        m.erase(it);
        return true;
    });
    // The token goes only when the flag was this turn's own; otherwise a newer turn would lose its
    // token.
    if (removed)
        tokens_.with([&](auto& m) { m.erase(session_id); });
}

std::vector<std::string> CancelFlags::running()
{
    return flags_.with([](const auto& m) {
        std::vector<std::string> out;
        // A cancelled turn is still listed until its flag is removed, since cancel() sets the flag
        // and leaves it in the map.
        out.reserve(m.size());
        for (const auto& [sid, flag] : m)
            out.push_back(sid);
        return out;
    });
}

bool CancelFlags::cancel(const std::string& session_id)
{
    bool found = flags_.with([&](auto& m) {
        auto it = m.find(session_id);
        if (it == m.end())
            return false;
        it->second->store(true);
        return true;
    });
    if (!found)
        return false;
    // Copied out so that it is fired without the map's lock held. A turn begun with plain start()
    // may have no token, and the cancel still counts as delivered.
    auto token = tokens_.with([&](auto& m) -> std::optional<CancelToken> {
        if (auto t = m.find(session_id); t != m.end())
            return t->second;
        return std::nullopt;
    });
    if (token)
        token->cancel();
    return true;
}

ChatRuntime ChatRuntime::create(std::shared_ptr<app::AppState> app, asio::any_io_executor ex)
{
    ChatRuntime s;
    // The parameter is empty after this move, so everything below goes through `s.app`.
    s.app = std::move(app);
    // A turn sums the sizes of its older messages' history text: the store
    // measures each message when it reads the session in.
    s.app->sessions().lock()->measure_messages_with(&agent::memory_rebuild::message_history_size);
    s.cancel_flags = std::make_shared<CancelFlags>();
    s.runs = std::make_shared<TurnRegistry>(std::move(ex));
    s.questions = std::make_shared<questions::QuestionService>();
    s.guard = std::make_shared<const guard::Guard>(guard::Guard::load());
    http::allow_private_addresses(guard::allow_private_network());
    // The model's processes get the names the user adds on the guard's
    // page besides the fixed set, as the file says at each start.
    platform::set_model_environment_names([] { return guard::model_environment(); });
    s.chat_queue = std::make_shared<ChatQueue>();
    s.services = services::make_turn_services(s.app);
    s.routine_handle = share_handle<routines::RoutineHandle>(s.app);
    s.staff_handle = share_handle<staff::StaffHandle>(s.app);
    s.group_handle = share_handle<groups::GroupHandle>(s.app);
    s.workflow_engine = workflow_engine::started_engine(s.app->registered);
    return s;
}

}  // namespace pelunox::chat

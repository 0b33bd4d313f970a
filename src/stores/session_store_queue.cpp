// Chat messages waiting behind the running turn of their session. Queues
// live in memory only; the `queued` flag of the waiting message is what the
// session file shows of them.

#include <algorithm>

#include <fmt/format.h>

#include "stores/session_store.hpp"

namespace pelunox::stores {

// Keeps one first-in, first-out list of waiting sends per session, with the front entry the next
// to run. Sends join at the back, leave from the front or by message id, and can be moved to the
// front. Popping or reordering leaves the message's flag alone; clearing it is a separate call.
// Each method starts with ready(), which may move a loaded store over this one, so no iterator may
// be taken before it.
Result<void> SessionStore::queue_message(std::string_view session_id, QueuedSend send)
{
    ready();
    // Checked before queues_ is touched, since operator[] below would create an entry for a bad
    // id.
    if (!is_session_id(session_id))
        return fail(fmt::format("invalid session id {}", to_compact_json(Json(std::string(session_id)))));
    auto flagged = update_message(session_id, send.message_id, {{"queued", Json(true)}});
    queues_[std::string(session_id)].push_back(std::move(send));
    return flagged;
}

bool SessionStore::has_queued(std::string_view session_id) const
{
    ready();
    auto q = queues_.find(std::string(session_id));
    // Popping the last send leaves an empty vector under its key, so finding the key is not
    // enough.
    return q != queues_.end() && !q->second.empty();
}

std::optional<QueuedSend> SessionStore::pop_queued(std::string_view session_id)
{
    ready();
    auto q = queues_.find(std::string(session_id));
    if (q == queues_.end() || q->second.empty())
        return std::nullopt;
    QueuedSend first = std::move(q->second.front());
    q->second.erase(q->second.begin());
    return first;
}

bool SessionStore::promote_queued(std::string_view session_id, std::string_view message_id)
{
    ready();
    auto q = queues_.find(std::string(session_id));
    if (q == queues_.end())
        return false;
    auto& v = q->second;
    auto it = std::find_if(v.begin(), v.end(), [&](const QueuedSend& e) { return e.message_id == message_id; });
    if (it == v.end())
        return false;
    // Moves one entry to the front and keeps the others in order: promoting c in [a, b, c, d]
    // gives [c, a, b, d]. An entry already in front stays put.
    std::rotate(v.begin(), it, it + 1);
    return true;
}

// Returns the ids now behind the moved message, in queue order: forcing c in [a, b, c] returns [a,
// b]. An empty result means either that nothing waits behind it or that it was not queued.
std::vector<std::string> SessionStore::force_push_queued(std::string_view session_id,
                                                         std::string_view message_id)
{
    ready();
    std::vector<std::string> behind;
    auto q = queues_.find(std::string(session_id));
    if (q == queues_.end())
        return behind;
    auto& v = q->second;
    auto it = std::find_if(v.begin(), v.end(), [&](const QueuedSend& e) { return e.message_id == message_id; });
    if (it == v.end())
        return behind;
    std::rotate(v.begin(), it, it + 1);
    for (auto e = v.begin() + 1; e != v.end(); ++e)
        behind.push_back(e->message_id);
    return behind;
}

Result<bool> SessionStore::cancel_queued_message(std::string_view session_id,
                                                 std::string_view message_id)
{
    ready();
    auto lock = TRY(lock_session(session_id));
    std::string sid(session_id);
    use(sid);

    bool dequeued = false;
    if (auto q = queues_.find(sid); q != queues_.end())
        dequeued = std::erase_if(q->second, [&](const QueuedSend& e) { return e.message_id == message_id; }) > 0;

    bool removed = false;
    if (auto list = messages_.find(sid); list != messages_.end())
        removed = list->second.erase_id(message_id) > 0;
    // With no stored message removed there is no removal to report, but a dropped queue entry
    // still counts as a cancel.
    if (!removed)
        return dequeued;
    TRY(messages_removed_locked(sid));
    return true;
}

Result<void> SessionStore::unqueue_message(std::string_view session_id, std::string_view message_id)
{
    ready();
    return update_message(session_id, message_id, {{"queued", Json(false)}});
}

}  // namespace pelunox::stores

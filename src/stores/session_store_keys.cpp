// Routing keys: texts holding a colon that always lead an outside
// conversation to the same session ("session_keys.json"), and the lookup of
// a desk session by the identity of an inbound peer.

#include <algorithm>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "models/mobile_number.hpp"
#include "stores/session_store.hpp"

namespace pelunox::stores {

using models::Session;

namespace {

// "staff:{staff}" gives "Desk: {staff}"; "staff:{staff}:{channel}:{peer}"
// gives "Desk: {staff} · {channel} · {peer}" (the peer keeps any further
// colons) and binds the session to that channel and peer. Any other key,
// "staff:{staff}:{channel}" included, is its own title.
struct DeskKey {
    std::string title;
    std::string channel;
    std::string peer;
};

DeskKey desk_key(std::string_view key)
{
    constexpr std::string_view prefix = "staff:";
    if (!key.starts_with(prefix))
        return {std::string(key), "", ""};
    std::string_view rest = key.substr(prefix.size());
    auto c1 = rest.find(':');
    if (c1 == std::string_view::npos)
        return {fmt::format("Desk: {}", rest), "", ""};
    auto c2 = rest.find(':', c1 + 1);
    if (c2 == std::string_view::npos)
        return {std::string(key), "", ""};
    std::string_view staff = rest.substr(0, c1);
    std::string_view channel = rest.substr(c1 + 1, c2 - c1 - 1);
    std::string_view peer = rest.substr(c2 + 1);
    return {fmt::format("Desk: {} \u00B7 {} \u00B7 {}", staff, channel, peer), std::string(channel),
            std::string(peer)};
}

size_t ascii_digits(std::string_view s)
{
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// Texts holding more than 9 ASCII digits are compared as mobile numbers.
std::string normalised(std::string_view s)
{
    if (ascii_digits(s) > 9)
        return models::normalize_mobile(s);
    return std::string(s);
}

}  // namespace

void SessionStore::refresh_keys()
{
    auto text = read_text_file(keys_file());
    if (!text) {
        set_aside_corrupt(keys_file(), text.error().to_string());
        return;
    }
    if (!*text)
        return;
    auto map = parse_json_map<std::string>(**text);
    if (!map) {
        set_aside_corrupt(keys_file(), map.error().to_string());
        return;
    }
    keys_.clear();
    for (auto& [k, v] : *map)
        keys_.emplace(k, std::move(v));
}

Result<void> SessionStore::write_keys()
{
    Json doc = Json::object();
    for (const auto& [k, v] : keys_)
        doc[k] = v;
    return save_json_file(keys_file(), doc);
}

Result<void> SessionStore::save_keys()
{
    ready();
    wait_for_writes(std::string(kSessionKeysStem));
    auto lock = TRY_CTX(FileLock::acquire(keys_file()), "routing keys");
    return write_keys();
}

std::optional<std::string> SessionStore::key_of(std::string_view session_id) const
{
    ready();
    for (const auto& [k, v] : keys_)
        if (v == session_id)
            return k;
    return std::nullopt;
}

Result<void> SessionStore::bind_key(std::string_view key, std::string_view session_id)
{
    ready();
    // The key file is written as a session file is (flush_outside): a
    // write of it under way ends first, and this one may let the mutex go.
    // Its lock goes with the write's end, before the write is taken in: a
    // caller that waits for the write holding the mutex takes the lock next.
    const std::string keys(kSessionKeysStem);
    wait_for_writes(keys);
    std::optional<FileLock> lock = TRY_CTX(FileLock::acquire(keys_file()), "routing keys");
    refresh_keys();
    if (keys_.contains(std::string(key)))
        return ok();
    keys_.emplace(std::string(key), std::string(session_id));
    Json doc = Json::object();
    for (const auto& [k, v] : keys_)
        doc[k] = v;
    return flush_outside(
        keys,
        [&] {
            auto written = save_json_file(keys_file(), doc);
            lock.reset();
            return written;
        },
        [](const Result<void>&) {});
}

Result<SessionStore::GetOrCreate> SessionStore::get_or_create_session(
    std::optional<std::string_view> id_or_key, std::string_view workspace_id,
    std::string_view directory)
{
    ready();
    return get_or_create(id_or_key, workspace_id, directory, false);
}

Result<SessionStore::GetOrCreate> SessionStore::get_or_create_held(
    std::optional<std::string_view> id_or_key, std::string_view workspace_id,
    std::string_view directory)
{
    ready();
    return get_or_create(id_or_key, workspace_id, directory, true);
}

Result<SessionStore::GetOrCreate> SessionStore::get_or_create(
    std::optional<std::string_view> id_or_key, std::string_view workspace_id,
    std::string_view directory, bool held)
{
    // A session another process created is taken in from its file first.
    bool took_hold = false;
    // A bound id waits for its lock even without a file: the session may be
    // held by the process that made it, its file still to come.
    auto existing = [&](std::string_view id, bool bound) -> Result<std::optional<Session>> {
        if (!is_session_id(id))
            return std::optional<Session>{};
        auto lock = TRY(lock_session(id, bound));
        auto s = get_session(id);
        if (s && held && lock) {
            held_.emplace(std::string(id), Held{std::move(*lock)});
            took_hold = true;
        }
        return s;
    };

    if (id_or_key) {
        if (auto s = TRY(existing(*id_or_key, false)))
            return GetOrCreate{std::move(*s), false, took_hold};
    }

    if (id_or_key && id_or_key->find(':') != std::string_view::npos) {
        std::string key(*id_or_key);
        // Held until the key is bound, so that two processes meeting a new
        // key at once make one session, not two. A held new session is
        // bound before its file is written: another process that follows
        // the key waits for the session's lock, which the hold keeps, and
        // a binding left without its file is replaced like a stale one.
        // The key file's lock is held through the session's first write,
        // which therefore keeps the mutex: another caller meeting a key
        // waits for that lock holding it.
        WritesUnderTheMutex under;
        wait_for_writes(std::string(kSessionKeysStem));
        auto lock = TRY_CTX(FileLock::acquire(keys_file()), "routing keys");
        refresh_keys();
        if (auto bound = keys_.find(key); bound != keys_.end()) {
            if (auto s = TRY(existing(bound->second, true)))
                return GetOrCreate{std::move(*s), false, took_hold};
        }
        DeskKey desk = desk_key(key);
        Session s = TRY(create_session_with(desk.title, workspace_id, directory, desk.channel, desk.peer, held));
        keys_[key] = s.id;  // replaces a stale binding
        if (auto written = write_keys(); !written) {
            if (held)
                (void)release(s.id);
            return fail(std::move(written.error()));
        }
        return GetOrCreate{std::move(s), true, held};
    }

    Session s = TRY(create_session_with("New Session", workspace_id, directory, "", "", held));
    return GetOrCreate{std::move(s), true, held};
}

std::optional<std::string> SessionStore::find_desk_by_identity(std::string_view channel,
                                                               std::string_view identity_a,
                                                               std::string_view identity_b) const
{
    ready();
    std::string_view a = ascii_trim(identity_a);
    std::string_view b = ascii_trim(identity_b);
    if (a.empty() && b.empty())
        return std::nullopt;

    // The map key is the session's id (for loaded sessions, its file's stem).
    using Entry = std::pair<const std::string, Session>;
    std::vector<const Entry*> candidates;
    for (const auto& entry : sessions_) {
        const Session& s = entry.second;
        if (!s.id.starts_with("subagent:") && s.channel == channel && !s.peer.empty())
            candidates.push_back(&entry);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Entry* x, const Entry* y) {
        return x->second.updated_at > y->second.updated_at;
    });

    if (!a.empty()) {
        std::string na = normalised(a);
        for (const Entry* e : candidates)
            if (normalised(e->second.peer) == na)
                return e->first;
    }
    if (!b.empty()) {
        std::string nb = normalised(b);
        for (const Entry* e : candidates) {
            const Session& s = e->second;
            if (s.peer == b || normalised(s.peer) == nb || s.peer_title == b)
                return e->first;
        }
    }
    if (!a.empty()) {
        if (a.starts_with('@') || ascii_digits(a) > 9)
            return std::nullopt;
        for (const Entry* e : candidates)
            if (e->second.peer_title == a)
                return e->first;
    }
    return std::nullopt;
}

}  // namespace pelunox::stores

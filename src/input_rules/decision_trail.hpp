#pragma once
// The decision trail: the last 60 routing decisions about inbound channel
// messages, in memory only and empty at every start. The inbound side
// records one entry per decision (inbound/entries/trail_ops.hpp labels
// the sender and announces the entry as "input.message.routed"); the entry
// list, the dispatcher's history of a conversation and the input-entry
// views read it back.
//
// One blocking mutex guards the queue, held only to append and trim or to
// copy; nothing else is ever locked while it is held. Announcements leave
// from tasks of their own, so a slow listener never holds up routing.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/identity.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pelunox::input_rules {

inline constexpr std::size_t kTrailCapacity = 60;
// Characters (not bytes) of the message text a trail entry keeps.
inline constexpr std::size_t kTrailTextChars = 200;

// One decision; its JSON form (17 keys in this order) is also the payload
// of "input.message.routed".
struct TrailEntry {
    std::string at;  // RFC 3339, UTC, offset +00:00
    std::string channel_id;
    std::string peer;
    std::string peer_title;
    std::string sender_uid;
    std::string sender_title;
    std::string peer_kind;  // "group" marks a group conversation
    std::string sender_label;
    bool mentioned = false;
    std::string reply_to;
    std::string reply_to_date;
    std::string random_id;
    std::string date_ms;
    std::string text;  // the first 200 characters
    std::string decision;
    std::string note;
    std::vector<std::string> targets;

    static const json::RecordDesc<TrailEntry>& record();
    bool operator==(const TrailEntry&) const = default;
    Json to_json() const;
    static tl::expected<TrailEntry, json::ReadError> from_json_text(std::string_view text);
};

// The entry for one decision about `message`, stamped now; the text is cut
// to its first 200 characters.
TrailEntry make_trail_entry(const connectors::InboundMessage& message, std::string sender_label,
                            std::string decision, std::string note, std::vector<std::string> targets);

class DecisionTrail {
public:
    DecisionTrail();
    DecisionTrail(const DecisionTrail&) = delete;
    DecisionTrail& operator=(const DecisionTrail&) = delete;

    // Appends at the back and drops the oldest beyond 60. Entries of
    // concurrent calls keep the order in which they got the lock.
    void append(TrailEntry entry);
    // Appends, then hands the entry's JSON form to `announce` on a task of
    // its own; the tasks of this trail run one after the other, in the
    // order they were made, on the blocking pool (so `announce` must not
    // block for long).
    using Announce = std::function<void(Json payload)>;
    void record(TrailEntry entry, Announce announce);
    // At most `limit` entries of the channel (every channel for an empty
    // id), newest first.
    std::vector<TrailEntry> recent(std::string_view channel_id, std::size_t limit) const;
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::deque<TrailEntry> entries_;
    // A strand on the blocking pool that keeps this trail's announcements in
    // the order made (tasks still queued keep it alive past the trail).
    Executor announcer_;
};

}  // namespace pelunox::input_rules

/*
 * Builds trail entries from inbound messages and keeps the newest in a bounded queue behind one
 * mutex. An entry enters through append, or through record, which also posts its JSON form to a
 * strand, so the listener runs outside the lock. Readers receive copies, so later trimming cannot
 * invalidate what they hold.
 */
#include "input_rules/decision_trail.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "core/blocking.hpp"
#include "core/text/utf8.hpp"
#include "stores/ids.hpp"

namespace pelunox::input_rules {

Json TrailEntry::to_json() const { return json::write_record(*this); }

tl::expected<TrailEntry, json::ReadError> TrailEntry::from_json_text(std::string_view text)
{
    return json::read_json_record<TrailEntry>(text);
}

TrailEntry make_trail_entry(const connectors::InboundMessage& message, std::string sender_label,
                            std::string decision, std::string note, std::vector<std::string> targets)
{
    TrailEntry e;
    e.at = stores::now_iso();
    e.channel_id = message.channel_id;
    e.peer = message.peer;
    e.peer_title = message.peer_title;
    e.sender_uid = message.sender_uid;
    e.sender_title = message.sender_title;
    e.peer_kind = message.peer_kind;
    e.sender_label = std::move(sender_label);
    e.mentioned = message.mentioned;
    e.reply_to = message.reply_to;
    e.reply_to_date = message.reply_to_date;
    e.random_id = message.random_id;
    e.date_ms = message.date_ms;
    // The limit counts characters, so 200 two-byte Persian letters keep all 400 bytes.
    e.text = utf8_first_chars(message.text, kTrailTextChars);
    e.decision = std::move(decision);
    e.note = std::move(note);
    e.targets = std::move(targets);
    return e;
}

// The deque cannot reserve; a queue trimmed at every append never holds
// more than one entry beyond the cap.
DecisionTrail::DecisionTrail() : announcer_(boost::asio::make_strand(blocking_pool().get_executor())) {}

void DecisionTrail::append(TrailEntry entry)
{
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
    // Trimming under the same lock as the push means that no reader sees a 61st entry.
    while (entries_.size() > kTrailCapacity)
        entries_.pop_front();
}

void DecisionTrail::record(TrailEntry entry, Announce announce)
{
    // The JSON form must be taken first, because the next statement moves the entry away.
    Json payload = entry.to_json();
    append(std::move(entry));
    boost::asio::post(announcer_, [announce = std::move(announce), payload = std::move(payload)]() mutable {
        announce(std::move(payload));
    });
}

std::vector<TrailEntry> DecisionTrail::recent(std::string_view channel_id, std::size_t limit) const
{
    std::vector<TrailEntry> out;
    std::lock_guard lock(mu_);
    // The limit counts matches, not entries visited: for channels A, B, A, B a limit of 2 on A
    // walks all four. A limit of 0 returns nothing.
    for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < limit; ++it)
        if (channel_id.empty() || it->channel_id == channel_id)
            out.push_back(*it);
    return out;
}

std::size_t DecisionTrail::size() const
{
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace pelunox::input_rules

#pragma once
// The inbound message as every runtime hands it over, and the rules by which
// senders are named: the identity candidates of a message, and a stable
// short id for a sender known only by a display name. (The comparison form
// of a peer key is Channel::normalized_peer.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace pelunox::connectors {

struct AttachmentMeta {
    std::string filename;
    std::string content_type;  // may be empty
    std::uint64_t size = 0;    // 0 when not given

    static const json::RecordDesc<AttachmentMeta>& record();
    bool operator==(const AttachmentMeta&) const = default;
};

// One received message; an empty text, an empty list or false means the
// producer had no value.
struct InboundMessage {
    std::string channel_id;
    std::string workspace;
    std::string peer;  // the conversation's peer key as the platform names it
    std::string text;
    std::string platform_msg_id;  // key for duplicate detection
    std::string peer_title;
    std::string peer_uid;
    std::vector<std::string> peer_aliases;
    std::string sender_uid;  // group conversations: the member who wrote
    std::string sender_title;
    std::string peer_kind;
    bool mentioned = false;
    std::string reply_to;
    std::string reply_to_date;
    std::string random_id;
    std::string date_ms;
    std::string message_id;
    std::vector<AttachmentMeta> attachments;
    // A message merged from several quick ones: each one's text, in order
    // (empty for a single message). Only for matching; never stored.
    std::vector<std::string> merged_texts;
    // The inbound journal's bookkeeping (connectors/journal.hpp).
    struct JournalMark {
        // The entries this message stands for (a merged one stands for each
        // of its parts), settled once it is handled; empty when none was
        // kept.
        std::vector<std::string> refs;
        // Set on a message that comes again from the journal after a
        // restart: when it was first received (ms since 1970); 0 otherwise.
        std::int64_t replay_of_ms = 0;
        // Not part of what a message is: two copies of one message are equal
        // whatever their bookkeeping says.
        bool operator==(const JournalMark&) const { return true; }
    };
    JournalMark journal;

    bool operator==(const InboundMessage&) const = default;

    // peer_uid, peer and sender_uid when not empty, then every alias, all
    // unchanged (no trimming, no removal of repeats).
    std::vector<std::string> identity_candidates() const;
};

struct Channel;

// The reason the channel's allow list or ignore list refuses the message:
// "peer not in allowlist" (its peer is not listed, compared byte for byte)
// or "peer is on the channel ignore list" (one of its identity candidates
// is muted); nothing when both let it through.
std::optional<std::string_view> list_refusal(const Channel& channel, const InboundMessage& message);

// "c" and the base-36 form of a djb2-style hash (x33 + unit, modulo 2^32,
// seeded 5381) over the UTF-16 units of the trimmed name; empty for a blank
// name. Case is kept, so "ABC" and "abc" differ.
std::string name_hash_uid(std::string_view name);

}  // namespace pelunox::connectors

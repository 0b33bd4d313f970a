#pragma once
// The inbound journal: every message a runtime hands to the connector
// manager is written here, one flushed file per message under
// "<data>/data/inbound-queue/" (named by arrival), before the runtime confirms it to its
// source (the Bot API offset, a webhook's answer, a plugin's or the relay's
// acknowledgement). The inbound road settles an entry (removes its file)
// once the message is handled: answered, handed on, or dropped with a
// recorded reason. What is still here when the manager starts again was
// received but not handled, and is handed to the road once more.
//
//   InboundJournal journal(data_dir / "data" / "inbound-queue");
//   auto ref = journal.keep(message);          // before confirming it
//   journal.settle(message.journal.refs);      // once handled
//
// A message whose platform id is already waiting here (the source sent it
// again because its confirmation was lost in a crash) is not kept twice.
// A reply sent into a conversation while one of its messages is being
// handled marks that entry answered on disk, so a crash before the entry is
// settled does not answer it a second time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/identity.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::connectors {

namespace fs = std::filesystem;

// The journal's JSON form of a message (every field a runtime fills).
Json journal_json(const InboundMessage& message);
// The message of journal_json; nothing when `value` is not one.
std::optional<InboundMessage> journal_message(const Json& value);

class InboundJournal {
public:
    // Reads the waiting entries of `dir` (made on the first keep); an entry
    // that cannot be read is set aside.
    explicit InboundJournal(fs::path dir);
    InboundJournal(const InboundJournal&) = delete;
    InboundJournal& operator=(const InboundJournal&) = delete;

    const fs::path& dir() const { return dir_; }

    // Writes the message and flushes it: its entry name, or nothing when the
    // same platform message is already waiting. An error when the disk
    // refused the write (the message is then not confirmed to its source).
    Result<std::optional<std::string>> keep(const InboundMessage& message);
    // Removes the entries; names it does not hold are passed over.
    void settle(const std::vector<std::string>& refs);

    // The road has started handling these entries.
    void begin(const std::vector<std::string>& refs);
    // A reply went into the conversation: the entries of it being handled
    // are marked answered on disk.
    void note_sent(std::string_view channel_id, std::string_view peer);

    // The entries that were waiting when the journal was opened, oldest
    // first, each with its name and first arrival in its journal mark; each
    // is taken once. Entries marked answered are settled here instead.
    struct Replay {
        std::vector<InboundMessage> messages;
        std::vector<InboundMessage> answered;
    };
    Replay take_replay();

    // Entries not yet settled.
    std::size_t waiting() const;

private:
    struct Entry {
        std::string channel_id;
        std::string peer;
        std::string platform_msg_id;
        bool begun = false;
        bool answered = false;
    };
    Result<void> write_entry(const std::string& name, const InboundMessage& message, std::int64_t received_ms,
                             bool answered);
    std::string identity(std::string_view channel_id, std::string_view platform_msg_id) const;

    fs::path dir_;
    mutable std::mutex mu_;
    std::uint64_t next_seq_ = 1;
    std::map<std::string, Entry> entries_;  // by entry name
    std::set<std::string> waiting_ids_;     // channel, unit separator, platform id
    // The entries found at opening, oldest first, with their messages as
    // read then (each file is read once).
    struct Found {
        std::string name;
        InboundMessage message;
        std::int64_t received_ms = 0;
    };
    std::vector<Found> replay_;
};

}  // namespace pelunox::connectors

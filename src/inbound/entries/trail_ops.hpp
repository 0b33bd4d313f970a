#pragma once
// The decision trail over the entries handle: recording one routing
// decision (labelled, kept, announced as "input.message.routed" on the
// global channel), the sender's label, the recent exchanges of one
// conversation and the account owner of a web-app channel.
//
//   input_rules::record_decision(road->entries, message, "dropped", "duplicate platform message id (dedup)", {});
//   Json history = input_rules::peer_history(entries, message.channel_id, message.peer, 8);
//
// The label's lookups (channel store, Secretary) are made before the
// trail's lock is taken, and the announcement goes out from a task of its
// own, so routing never waits for the event bus and the trail's lock is
// never held with another.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/identity.hpp"
#include "core/handle.hpp"
#include "core/json/json.hpp"
#include "inbound/entries/handle.hpp"
#include "input_rules/secretary_lookup.hpp"

namespace pelunox::input_rules {

// The root's Secretary lookup, among its registered states: the Secretary
// installs its own at start. Any root or handle with the root's registered
// states will do.
template <typename Root>
SecretaryLookupSlot& secretary_lookup_slot(const Root& root)
{
    return *root.registered.template get_or_create<SecretaryLookupSlot>();
}
// The lookup the root has in place (never null).
template <typename Root>
std::shared_ptr<const SecretaryLookup> secretary_lookup(const Root& root)
{
    return secretary_lookup_slot(root).get();
}

// Appends one entry for the decision about `message` to the trail and
// announces it while the handle's root lives (see EntriesHandle); never
// fails.
void record_decision(const inbound::EntriesHandle& app, const connectors::InboundMessage& message, std::string decision,
                     std::string note, std::vector<std::string> targets);
// The same over a handle built here from the root, which announces while the
// root lives.
template <OtherThan<inbound::EntriesHandle> Root>
void record_decision(const std::shared_ptr<Root>& root, const connectors::InboundMessage& message, std::string decision,
                     std::string note, std::vector<std::string> targets)
{
    record_decision(*watch_handle<inbound::EntriesHandle>(root), message, std::move(decision), std::move(note),
                    std::move(targets));
}

// "" without a sender id; "boss" for the account owner of the web app that
// owns the channel; else the display name, or the sender id without one.
std::string sender_label(const inbound::EntriesHandle& app, const connectors::InboundMessage& message);

// The last `limit` decisions about the conversation, oldest first, each
// {"at", "from", "decision", "text"}.
Json peer_history(const inbound::EntriesHandle& app, std::string_view channel_id, std::string_view peer,
                  std::size_t limit);

// The account owner of the web app that owns the channel (may be empty), or
// none when no app owns it.
std::optional<std::string> manager_uid_for_channel(const inbound::EntriesHandle& app, std::string_view channel_id);

}  // namespace pelunox::input_rules

#pragma once
// The entry list: every input entry of the configured channels (built-in
// channels give none), the group conversations of messaging channels found
// in the decision trail and, for web-app channels, in the sessions, each
// with the team rooms (system workflows) and the user workflows whose
// "start.channel" node names the entry or its filtered feed under the key
// "channel". Also the rooms that listen to a channel's filtered feed, and a
// peer as a web app's skill remembers it.
//
// Nothing is cached and nothing fails: missing data gives empty results.
// Each store's lock is held only for its own read, never two at a time; the
// list is not one atomic snapshot of all of them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inbound/entries/handle.hpp"
#include "input_rules/input_entry.hpp"
#include "models/workflow.hpp"

namespace pelunox::input_rules {

using PublishedList = std::vector<std::pair<std::string, models::PublishedWorkflow>>;

// Every entry, sorted (stably) by channel, then title, both compared in
// lower case. The published workflows are read once for the whole list.
std::vector<InputEntry> list_entries(const inbound::EntriesHandle& app);

// Appends to the entry's rules and workflows the listeners among `published`.
void resolve_rules(const PublishedList& published, InputEntry& entry);
// The same over the published workflows of the data directory.
void resolve_rules(const inbound::EntriesHandle& app, InputEntry& entry);

// Ids of the rooms whose enabled system workflows listen to the channel's
// filtered feed (or to one of its conversations), in the order found.
std::vector<std::string> twin_listeners(const inbound::EntriesHandle& app, std::string_view channel_id);

struct PeerRow {
    std::string name;
    std::string kind;
    std::string username;
    bool operator==(const PeerRow&) const = default;
};

// The peer as the skill "webapp-<app id>" of the channel's company keeps it
// under "ch:<channel>" / "peers" / <peer> in its state, or none.
std::optional<PeerRow> peer_row_from_skill_state(const inbound::EntriesHandle& app, std::string_view channel_id,
                                                 std::string_view app_id, std::string_view peer);

}  // namespace pelunox::input_rules

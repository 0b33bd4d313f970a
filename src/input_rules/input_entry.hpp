#pragma once
// Input entries: the places inbound work can come from. Every configured
// channel is one entry, or one per selected input capability; a group
// conversation of a messaging channel is one more (added by the entry list).
// Entries are computed from the channel records on demand and never stored.
//
// Entry ids:
//   <channel>                 the channel, or its first selected input
//   <channel>/<input.id>      a further input (its "/" written as ".")
//   <channel>/group:<group>   one group conversation of a social channel
//   <channel>/chat:<user>     one private conversation (start nodes only)
// A social entry can also be listened to on its filtered feed:
// "secretary_" and the id without a leading "secretary-".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/types.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pelunox::input_rules {

// A team room's route to an entry: "direct" on the entry id, "filtered" on
// its filtered feed.
struct InputRule {
    std::string mode;
    std::string group_id;
    std::string group_title;
    std::string feed;

    static const json::RecordDesc<InputRule>& record();
    bool operator==(const InputRule&) const = default;
};

// A user workflow whose start node listens to an entry.
struct WorkflowRule {
    std::string workflow_id;
    std::string workflow_name;
    std::string workspace;  // the folder that holds the workflow

    static const json::RecordDesc<WorkflowRule>& record();
    bool operator==(const WorkflowRule&) const = default;
};

struct InputEntry {
    std::string id;
    std::string channel;
    std::string kind;  // "social", "notification" or "other"
    std::string title;
    std::string source;
    std::string workspace;
    bool enabled = true;
    bool filterable = false;          // kind "social": it has a filtered feed
    std::vector<std::string> feeds;   // the id, then the filtered feed of a social entry
    std::vector<InputRule> rules;
    std::vector<WorkflowRule> workflows;
    std::vector<Json> ignored;        // {"peer", "title", "at", "aliases"} per muted peer
    std::vector<std::string> allow_from;
    std::string uid;                  // how a sender is identified here
    bool uid_stable = false;

    static const json::RecordDesc<InputEntry>& record();
    bool operator==(const InputEntry&) const = default;
    Json to_json() const;
    static tl::expected<InputEntry, json::ReadError> from_json_text(std::string_view text);
};

// The channel's own entry.
InputEntry entry_from_channel(const connectors::Channel& channel);
// One entry per input capability whose id begins with the configured input
// (all of them when none is configured); the own entry when none is selected.
std::vector<InputEntry> entries_from_channel(const connectors::Channel& channel);
// The own entry with the channel title put in front of its source.
InputEntry base_entry_for(const connectors::Channel& channel);
bool is_social_channel(const connectors::Channel& channel);

std::string filtered_feed(std::string_view id);
// The part of an entry id before its first "/".
std::string channel_of_entry(std::string_view entry_id);
// ("group", id) or ("chat", id) named after the first "/", or none.
std::optional<std::pair<std::string, std::string>> entry_refinement(std::string_view entry_id);

// A channel of a Secretary web app: connector "secretary-webapp" or an id
// beginning with "secretary-".
bool is_webapp_channel(const connectors::Channel& channel);

}  // namespace pelunox::input_rules

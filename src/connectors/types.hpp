#pragma once
// The channel record: one configured instance of a connector kind, with its
// routing, connection, capabilities and ignore list. One JSON form serves
// the channels file, the channel endpoints, the plugin host and the bodies
// sent to plugins: all 13 keys in declaration order, always written. Reading
// follows the strict record rules (core/json/record.hpp): exact key names,
// unknown keys skipped (and lost on the next write), a key given twice
// refused, `id` required, every record also readable as a positional array.
//
// A channel is a plain value; the store hands out copies.

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "connectors/capabilities.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "plugins/forward.hpp"

namespace pelunox::connectors {

// How inbound messages of a channel are routed. Every field reads as empty
// when its key is missing.
struct ChannelRouting {
    std::string mode;           // "staff", "workflow", "group" (others: no routing)
    std::string default_staff;  // mode "staff": staff member for unlisted peers
    json::ObjectOf<std::string> peers;  // mode "staff": peer -> staff member id
    std::string workflow;       // mode "workflow": the workflow that takes it
    std::string group;          // mode "group": the team room that takes it

    static const json::RecordDesc<ChannelRouting>& record();
    bool operator==(const ChannelRouting&) const = default;
};

// How a webhook or relay-bridge channel is reached. A default-built record
// (the one a channel without a `connection` key gets) is mode "direct" and
// transport "http"; inside a `connection` object every missing key reads as
// empty text.
struct ChannelConnection {
    std::string mode = "direct";  // "bridge" sends interface calls through the relay
    std::string bridge_url;
    std::string entry;
    std::string transport = "http";
    std::string local_url;
    std::string secret_token;  // payloads through the bridge entry must carry it

    static const json::RecordDesc<ChannelConnection>& record();
    bool operator==(const ChannelConnection&) const = default;
};

// One muted peer of a channel's ignore list.
struct IgnoredPeer {
    std::string peer;   // the key as given, trimmed, not normalised
    std::string title;  // display name, trimmed
    std::string at;     // RFC 3339 UTC time the entry was made
    std::vector<std::string> aliases;  // further identities of the same peer

    static const json::RecordDesc<IgnoredPeer>& record();
    bool operator==(const IgnoredPeer&) const = default;
};

struct Channel {
    std::string id;
    std::string workspace;
    std::string connector;  // name of the connector kind
    std::string title;
    bool enabled = true;
    Json config;  // the kind's settings (token_ref, base_url, webapp, reply_url, ...)
    std::vector<std::string> allow_from;  // trusted peers, compared exactly
    Json state;   // what the runtime keeps across restarts
    ChannelRouting routing;
    ChannelCapabilities capabilities;
    ChannelConnection connection;
    std::vector<IgnoredPeer> ignore;
    bool builtin = false;  // only the made-up files channel of a workspace

    static const json::RecordDesc<Channel>& record();
    bool operator==(const Channel&) const = default;

    Channel clone() const { return *this; }

    // The JSON form (13 keys in declaration order).
    Json to_json() const;

    // Reading, from JSON text (errors carry line and column) or from an
    // already parsed value (where a key given twice has already collapsed).
    // Request bodies go through the API's extractors, which add the place
    // of the offending value.
    static tl::expected<Channel, json::ReadError> from_json_text(std::string_view text);
    static tl::expected<Channel, json::ReadError> from_value(const Json& value);

    // A new enabled channel with the default capabilities of its connector
    // kind (connectors::discover_capabilities, asking `plugins` when given);
    // nothing is stored.
    static Channel discovered(std::string id, std::string connector, std::string title, Json config,
                              const plugins::PluginManager* plugins = nullptr);

    // ---- sender identities and the ignore list ----

    // The comparison form of a peer key: trimmed, lower-cased (full Unicode
    // mapping); a key without ASCII letters and with 10 or more ASCII digits
    // becomes its mobile-number form.
    static std::string normalized_peer(std::string_view peer);

    // Whether the identity matches an entry (its peer or an alias), both in
    // normalised form. A blank identity matches nothing.
    bool is_ignored(std::string_view identity) const;
    bool is_ignored_any(const std::vector<std::string>& identities) const;

    // Mutes a peer; true when a new entry was added, false when the peer was
    // already muted (the entry may then gain a title or aliases).
    bool ignore_peer(std::string_view peer, std::string_view title);
    bool ignore_peer_with_aliases(std::string_view peer, std::string_view title, std::vector<std::string> aliases);

    // Removes every entry the peer matches; true when one was removed.
    bool unignore_peer(std::string_view peer);

    // The identities stored for a muted peer: the trimmed key, its mobile
    // form and the name hash of the title; sorted, without repeats or
    // empty texts.
    static std::vector<std::string> mute_identities(std::string_view peer, std::string_view title);
};

// Channel lists are sorted by id, byte by byte (upper-case ASCII before
// lower-case, a prefix before the longer id); the sort is stable.
bool channel_id_less(const Channel& a, const Channel& b);
void sort_channels(std::vector<Channel>& channels);

// A channel id the store accepts: not empty, not white space only, without
// "/" (the channels file reads a member name holding "/" as a legacy
// "<scope>/<id>" key, which would change the id at the next start).
Result<void> check_channel_id(std::string_view id);

}  // namespace pelunox::connectors

#pragma once
// The configured channels as text: the catalogue of enabled channels that
// the agent's system prompt shows, the one-line list of ids for messages
// about an unknown channel, and the JSON entries of the channel tool's
// listings and of a channel's input entry. The two operations on the store
// run while the caller holds the store's lock.

#include <string>

#include "connectors/store.hpp"
#include "connectors/types.hpp"
#include "core/json/json.hpp"

namespace pelunox::connectors {

// One block per enabled channel: its line, its interfaces, its trusted
// recipients and its inbound routing; "No channels are connected right
// now." for an empty store. Titles and descriptions come from plugins and
// learned web apps, so line breaks and tabs in them become spaces: they
// cannot forge lines of the catalogue.
std::string channel_catalog_text(const ChannelStore& store);

// Every id, enabled or not, joined by ", "; "no channels are connected"
// for an empty store.
std::string available_channel_ids(const ChannelStore& store);

// {id, connector, title, enabled, allow_from, ignored[{peer,title}],
//  routing{mode,default_staff,group,workflow}, interfaces[...]}
Json channel_listing_json(const Channel& channel);

// {channel, ignored: ignore_entries_json}
Json channel_ignore_listing_json(const Channel& channel);

// [{peer, title, at}, ...] in list order.
Json ignore_entries_json(const Channel& channel);

// {peer, title, at, aliases}
Json ignored_peer_row_json(const IgnoredPeer& peer);

}  // namespace pelunox::connectors

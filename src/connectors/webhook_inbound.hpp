#pragma once
// A channel message that a webhook sender posts, read the same way whichever
// road it came by: the relay's channel entries or the manager's own
// POST /hook/{channel_id}. The body is a JSON object: "text" (else "body"),
// "from" (else "peer"), "id", and "from_name" (else "peer_title"); the
// channel's secret token is presented as "token" (else "secret").

#include <string>

#include "connectors/identity.hpp"
#include "connectors/types.hpp"
#include "core/json/json.hpp"

namespace pelunox::connectors {

// The token the body presents; empty when it presents none.
std::string webhook_token(const Json& body);

// The inbound message of the channel that the body describes. A body
// without "from" comes from `default_peer`; one without "id" gets a fresh
// id, so that the dedup never takes two posts for one.
InboundMessage webhook_message(const Channel& channel, const Json& body, std::string_view default_peer);

}  // namespace pelunox::connectors

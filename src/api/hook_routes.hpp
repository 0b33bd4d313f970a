#pragma once
// The local webhook entry of "generic-webhook" channels:
//
//   POST /hook/{channel_id}   body {"text", "from", "id", "from_name", "token"}
//                             -> 202 {"ok": true}
//
// The body is read as the relay's channel entries read theirs
// (connectors/webhook_inbound.hpp). A post must present the channel's
// secret token (connection.secret_token, set when the channel is saved);
// a channel without one takes no posts, since nobody could know a token
// minted here. Refusals: 400 for a body that is not a JSON object, 404 for
// an id that names no webhook channel of this kind, 409 for a disabled
// channel, 403 for a missing or wrong token.

#include "api/http.hpp"
#include "api/state.hpp"

namespace pelunox::api::hooks {

Response receive_hook(const ApiState& state, Request& req);

}  // namespace pelunox::api::hooks

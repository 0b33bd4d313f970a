#pragma once
// The script every endpoint call evaluates right after the host object's
// natives are installed: the script-facing members of `pn` (http, base64,
// json, the WebSocket calls, state, emit and the protocol-buffer helpers
// `pn.proto`). It assigns members of `pn` only and declares no global.

#include <string_view>

namespace pelunox::skills::server {

std::string_view prelude_source();

}  // namespace pelunox::skills::server

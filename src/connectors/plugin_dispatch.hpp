#pragma once
// Channels whose connector runtime belongs to a plugin are served by that
// plugin's local service through two endpoints:
//   POST /connector/send  {"channel": <channel record>, "to": ..., "text": ...}
//   POST /connector/call  {"channel": <channel record>, "interface": ..., "args": ...}
// Both answer {"ok": true, "result": ...} or {"ok": false, "error": "..."};
// the HTTP status is not looked at. The plugin is started (when it is not
// running) before every request; nothing is retried or queued.

#include <string>
#include <string_view>

#include "connectors/types.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "plugins/forward.hpp"

namespace pelunox::connectors {

inline constexpr std::string_view kPluginSendPath = "/connector/send";
inline constexpr std::string_view kPluginCallPath = "/connector/call";

// The request bodies, members in wire order. The recipient, the text, the
// interface name and the arguments go out exactly as the caller gave them.
Json plugin_send_body(const Channel& channel, const std::string& to, const std::string& text);
Json plugin_call_body(const Channel& channel, const std::string& interface, Json args);

// The text of a plugin's reply: the "result" of an {"ok": true} reply (a
// string as it stands, any other value as compact JSON, a missing result as
// "null"), else the reply's string "error" (even an empty one), else
// "plugin call failed".
Result<std::string> plugin_reply_text(const Json& reply);

// Starts the plugin when needed (the request is made whatever the start
// said; when it then finds the plugin not running, the start's failure is
// the error), POSTs the body and maps the reply. The plugin manager's errors pass through unchanged; no
// manager fails with "plugin host not initialized".
Awaitable<Result<std::string>> plugin_dispatch(std::shared_ptr<plugins::PluginManager> manager, std::string plugin,
                                               std::string path, Json body);

Awaitable<Result<std::string>> plugin_channel_send(std::shared_ptr<plugins::PluginManager> manager,
                                                   const plugins::PluginEntry& owner, Channel channel, std::string to,
                                                   std::string text);
Awaitable<Result<std::string>> plugin_channel_call(std::shared_ptr<plugins::PluginManager> manager,
                                                   const plugins::PluginEntry& owner, Channel channel,
                                                   std::string interface, Json args);

}  // namespace pelunox::connectors

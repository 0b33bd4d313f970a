#pragma once
// A plugin's page runs in a sandbox of its own (an opaque origin: its
// requests say "Origin: null"), so it reaches nothing of the manager's API
// but its own plugin's, and that only with the token the manager wrote into
// the page when it served it. The token is the plugin's alone: a keyed hash
// of its name under a key made at start, never stored.

#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"

namespace pelunox::api::plugins {

// The header a plugin's page sends its token in.
inline constexpr std::string_view kPageTokenHeader = "x-pelunox-plugin-token";

// The page token of the plugin named `plugin` (64 hex characters).
std::string page_token(std::string_view plugin);

// The plugin whose own part of the API the path lies in
// ("/api/plugins/<name>/api/..." or "/api/plugins/<name>/files/..."), with
// the part ("api" or "files"); none for another path.
struct PluginPath {
    std::string plugin;
    std::string part;
};
std::optional<PluginPath> plugin_path(std::string_view path);

// For a request from a plugin's page (its Origin is "null"): the answer to
// give at once (its preflight, or the refusal of a request outside its own
// plugin's part or without its token), or none when it goes ahead, unless
// the Host check refuses it. Not such a request: none, and `from_page` false.
std::optional<Response> check_page_request(const Request& req, bool& from_page);

// The script written into a plugin's HTML page when it is served: it adds
// the token to the page's fetch and XMLHttpRequest calls of its own
// plugin's API.
std::string page_script(std::string_view plugin);

// `html` with the page script before its first other content.
std::string with_page_script(std::string html, std::string_view plugin);

}  // namespace pelunox::api::plugins

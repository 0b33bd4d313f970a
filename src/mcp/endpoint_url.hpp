#pragma once
// URLs of the legacy HTTP transport: the POST endpoint a server announces,
// resolved against the event stream's URL, and the origin check that keeps
// the bearer token on the server it was meant for.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::mcp {

// An absolute endpoint in its normalised form (scheme and host in lower
// case, a default port left out, an empty path as "/"); anything else is
// resolved as a reference relative to `base_url` (a path beginning with a
// slash keeps the base's scheme, host and port).
Result<std::string> resolve_legacy_endpoint(std::string_view base_url, std::string_view data);

// Printable ASCII that begins with "http://" or "https://" (letter case
// ignored): the only URL texts handed to the URL parser.
bool http_url_text(std::string_view text);

// Scheme, host and port (the default port of the scheme when none is given)
// are the same.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace pelunox::mcp

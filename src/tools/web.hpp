#pragma once
// The two light web tools: search_web (the search chain's hits as numbered
// text) and web_fetch (one page's readable text). Both answer the
// observation text and never fail otherwise; each failure text points the
// model at the other tool. Used by the native tool calls and code actions.
//
// web_fetch acts for the model (http/model_fetch.hpp), so it never reaches
// this system's own API nor a metadata address, and reaches loopback and
// private addresses while the guard's setting allows it (redirects are
// checked the same way).

#include <memory>
#include <string>

#include "browser/forward.hpp"
#include "core/awaitable.hpp"

namespace pelunox::tools {

inline constexpr size_t kWebFetchChars = 12'000;

// `context7` is the application's Context7 slot (browser/mcp_search.hpp).
Awaitable<std::string> search_web(std::string query, std::shared_ptr<browser::Context7Slot> context7);
Awaitable<std::string> web_fetch(std::string url);

// Whether web_fetch may reach loopback and private addresses:
// the process's one setting for the model's reach (http::
// private_addresses_allowed), which the browser tool and the workflows'
// page fetch follow too.
bool private_web_fetch_allowed();
void allow_private_web_fetch(bool allowed);

}  // namespace pelunox::tools

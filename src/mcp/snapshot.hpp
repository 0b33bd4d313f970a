#pragma once
// The server snapshot taken once after the handshake, and the paging loop
// that lists everything of one kind (tools, resources or prompts).

#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "mcp/backend.hpp"
#include "mcp/session.hpp"

namespace pelunox::mcp {

// Sends `method` without a cursor and again with each answer's nextCursor
// until an answer has none; returns the items of the `key` member of every
// page in order. A cursor given twice stops the loop with an error.
Awaitable<Result<std::vector<Json>>> list_all(Session& session, std::string method, std::string_view key);

// Identity, capabilities and instructions from the initialize answer, and
// the complete lists of the kinds whose capability the server announced.
Awaitable<Result<McpClientSnapshot>> build_snapshot(std::string server_name, Session& session);

}  // namespace pelunox::mcp

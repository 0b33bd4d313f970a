#pragma once
// The two search providers reached over MCP. Context7 keeps one connected
// client in the application's slot for up to 299 s after it connected, resolves
// the query to a library and asks for its documentation; Parallel is one
// JSON-RPC "tools/call" request over plain HTTP, with no MCP handshake.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/search.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "mcp/client.hpp"

namespace pelunox::browser {

struct CachedCtx7 {
    mcp::McpClientPtr client;
    std::chrono::steady_clock::time_point connected_at;
};

// An asynchronous mutex around the cached client: searches pass the
// Context7 step one at a time. The client works on the executor of the
// search that connected it, so a slot serves one application (AppState
// keeps one; a search without one gets a slot of its own).
class Context7Slot {
public:
    // The mutex on an executor of an event loop that never runs: waiters
    // resume on their own executors.
    Context7Slot();
    explicit Context7Slot(Executor executor) : mutex(std::move(executor)) {}

    AsyncMutex mutex;
    std::optional<CachedCtx7> cached;  // touched only while `mutex` is held
};

Awaitable<SearchOutcome> search_context7(std::string query, const SearchSettings& settings);
Awaitable<SearchOutcome> search_parallel(std::string query, const SearchSettings& settings);

// {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_search",
// "arguments":{"objective":q,"search_queries":[q]}}}
Json parallel_payload(std::string_view query);

// The texts of a tool result's text items, joined with "\n".
std::string mcp_result_text(const mcp::CallToolResult& result);

}  // namespace pelunox::browser

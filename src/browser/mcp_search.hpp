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

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "browser/search.hpp"
#include "core/async.hpp"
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
    // The mutex on an executor of the slot's own: waiters resume on their
    // own executors, so that context never runs.
    Context7Slot() : mutex(own_context_.get_executor()) {}
    explicit Context7Slot(boost::asio::any_io_executor executor) : mutex(std::move(executor)) {}

private:
    boost::asio::io_context own_context_;

public:
    AsyncMutex mutex;
    std::optional<CachedCtx7> cached;  // touched only while `mutex` is held
};

boost::asio::awaitable<SearchOutcome> search_context7(std::string query, const SearchSettings& settings);
boost::asio::awaitable<SearchOutcome> search_parallel(std::string query, const SearchSettings& settings);

// {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_search",
// "arguments":{"objective":q,"search_queries":[q]}}}
Json parallel_payload(std::string_view query);

// The texts of a tool result's text items, joined with "\n".
std::string mcp_result_text(const mcp::CallToolResult& result);

}  // namespace pelunox::browser

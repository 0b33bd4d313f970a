/*
 * Asks Context7 and Parallel for search hits and turns their answers into a SearchOutcome.
 * Context7 takes up to three awaited stages, connect, resolve the library and query its
 * documentation, each under its own limit, with the connected client shared through a slot whose
 * mutex is held over all three. Parallel sends a single POST and touches no shared state. Both
 * search functions take the settings by reference, so the caller must keep them alive until the
 * coroutine has finished.
 */
#include "browser/mcp_search.hpp"

#include <cstdlib>
#include <variant>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "browser/html_text.hpp"
#include "browser/time_limit.hpp"
#include "browser/web_client.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace pelunox::browser {

namespace asio = boost::asio;

namespace {

// The bearer for Context7: CONTEXT7_API_KEY trimmed, when set and not blank.
std::optional<std::string> context7_token()
{
    const char* v = std::getenv("CONTEXT7_API_KEY");
    // The null test has to come first, as the other two read the string. Text that the lossy
    // conversion would change is not valid UTF-8 and counts as no token.
    if (!v || utf8_lossy(v) != v || unicode_blank(v))
        return std::nullopt;
    return std::string(unicode_trim(v));
}

// Owns what it uses, so an abandoned call unwinds safely.
asio::awaitable<Result<mcp::CallToolResult>> ctx7_call_owned(mcp::McpClientPtr client, std::string tool, Json args)
{
    std::optional<Json> arguments = std::move(args);
    co_return co_await client->call_tool(std::move(tool), std::move(arguments));
}

// The parameters are taken by value so that the coroutine frame holds them while the connection is
// being made.
asio::awaitable<Result<mcp::McpClientPtr>> ctx7_connect_owned(mcp::McpServerConfig config,
                                                               std::optional<std::string> token)
{
    co_return co_await mcp::McpClient::connect(std::move(config), std::move(token));
}

// One Context7 tool call: the result text, or the error text.
asio::awaitable<Result<std::string>> ctx7_tool(mcp::McpClientPtr client, std::string tool, Json args,
                                               std::chrono::milliseconds limit)
{
    // `tool` is copied here, while the client and arguments are moved, because the messages below
    // still name the tool.
    auto work = ctx7_call_owned(std::move(client), tool, std::move(args));
    auto outcome = co_await detail::within_limit(std::move(work), limit);
    // Two layers are unpacked: an empty outer result means the limit ran out, an error in the
    // inner one means the call itself failed.
    if (!outcome)
        co_return fail(fmt::format("context7: {} timed out", tool));
    if (!*outcome)
        co_return fail(fmt::format("context7: {} failed: {}", tool, outcome->error().to_string()));
    const mcp::CallToolResult& result = **outcome;
    // A call that went through can still carry an error reported by the tool. Its text is cut to
    // 200 for the message.
    if (result.is_error)
        co_return fail(fmt::format("context7: {} error: {}", tool, truncate(mcp_result_text(result), 200)));
    co_return mcp_result_text(result);
}

}  // namespace

std::string mcp_result_text(const mcp::CallToolResult& result)
{
    std::string out;
    // A flag, not a test for empty output, decides on the separator: the items "" and "a" give
    // "\na", so an empty first item keeps its line.
    bool first = true;
    for (const auto& item : result.content) {
        if (const auto* text = std::get_if<mcp::McpContent::Text>(&item.value)) {
            if (!first)
                out += '\n';
            first = false;
            out += text->text;
        }
    }
    return out;
}

Json parallel_payload(std::string_view query)
{
    Json arguments = Json::object();
    arguments["objective"] = query;
    // The same query goes in twice, as the objective and as the one entry of the list of queries.
    arguments["search_queries"] = Json::array({std::string(query)});
    Json params = Json::object();
    params["name"] = "web_search";
    params["arguments"] = std::move(arguments);
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    body["id"] = 1;
    body["method"] = "tools/call";
    body["params"] = std::move(params);
    return body;
}

Context7Slot::Context7Slot() : mutex(idle_executor()) {}

asio::awaitable<SearchOutcome> search_context7(std::string query, const SearchSettings& settings)
{
    std::string q(unicode_trim(query));
    if (q.empty())
        co_return fail(std::string("context7: empty query"));
    // Without a slot in the settings, the client made below lasts for this search alone. The local
    // pointer also keeps the slot alive across the awaits, and the guard, declared after it, is
    // destroyed before it.
    std::shared_ptr<Context7Slot> slot = settings.context7 ? settings.context7 : std::make_shared<Context7Slot>();
    auto guard = co_await slot->mutex.lock();

    // Connection stage: a client younger than 300 s is used as it is.
    if (slot->cached) {
        // The cast drops fractions: an age of 299.9 s counts as 299 and the client stays, 300 s
        // replaces it. Age runs from the connection, not from the last use.
        auto age = std::chrono::duration_cast<std::chrono::seconds>(settings.now() - slot->cached->connected_at);
        if (age.count() > 299)
            slot->cached.reset();
    }
    if (!slot->cached) {
        mcp::McpServerConfig config = mcp::McpServerConfig::defaults();
        config.name = "context7";
        config.type = "http";
        config.url = settings.endpoints.context7 + "/mcp";
        // The token is read at each new connection, so a changed variable has no effect on a
        // client already cached.
        auto work = ctx7_connect_owned(std::move(config), context7_token());
        auto connected = co_await detail::within_limit(std::move(work), settings.limits.context7_connect);
        if (!connected)
            co_return fail(std::string("context7: MCP connect timed out (endpoint may be rate-limiting this IP)"));
        if (!*connected)
            co_return fail("context7: MCP connect failed: " + connected->error().to_string());
        // Filled only after a successful connection: the failures above leave the slot empty, and
        // the next search tries to connect again.
        slot->cached = CachedCtx7{std::move(**connected), settings.now()};
    }
    mcp::McpClientPtr client = slot->cached->client;

    Json resolve_args = Json::object();
    resolve_args["libraryName"] = q;
    resolve_args["query"] = q;
    std::string resolve_tool = "resolve-library-id";
    auto libraries =
        co_await ctx7_tool(client, std::move(resolve_tool), std::move(resolve_args), settings.limits.context7_resolve);
    // A timeout, a failed call and an error reported by the tool all drop the cached client, so
    // the next search starts with a new connection. Finding no matching library, below, keeps it.
    if (!libraries) {
        slot->cached.reset();
        co_return fail(std::move(libraries.error()));
    }
    auto library = parse_context7_libraries(*libraries, q);
    if (!library)
        co_return fail(std::string("context7: no matching library with documentation"));

    Json docs_args = Json::object();
    docs_args["libraryId"] = library->id;
    docs_args["query"] = q;
    std::string docs_tool = "query-docs";
    auto docs = co_await ctx7_tool(client, std::move(docs_tool), std::move(docs_args), settings.limits.context7_docs);
    if (!docs) {
        slot->cached.reset();
        co_return fail(std::move(docs.error()));
    }
    // From here on only local data is used, so a waiting search can go ahead while this one
    // parses.
    guard.unlock();
    auto hits = parse_context7_docs(*docs, library->id, library->title);
    if (!hits)
        co_return fail(std::string("context7: no parseable documentation"));
    co_return SearchSuccess{"context7", std::move(*hits)};
}

asio::awaitable<SearchOutcome> search_parallel(std::string query, const SearchSettings& settings)
{
    auto executor = co_await asio::this_coro::executor;
    WebClientOptions options;
    options.user_agent = "opencode/1.0.0";
    // MCP over HTTP lets the server answer with plain JSON or with an event stream, and the client
    // has to accept both.
    options.default_headers.add("Accept", "application/json, text/event-stream");
    options.max_redirects = 5;
    options.timeout = settings.limits.parallel;
    auto client = make_client(executor, std::move(options));
    if (!client)
        co_return fail(std::string("parallel client build failed: could not create the HTTP client"));
    http::Request request;
    request.method = "POST";
    request.url = settings.endpoints.parallel + "/mcp";
    request.body = parallel_payload(query).dump();
    request.headers.set("Content-Type", "application/json");
    auto page = co_await client->fetch(std::move(request));
    if (!page)
        co_return fail("parallel request failed: " + http::describe(page.error()));
    // The status is not tested first: a body that parses counts as success, and the status appears
    // only in the message for one that does not.
    auto hits = parse_parallel(page->text);
    if (!hits)
        co_return fail(fmt::format("parallel returned HTTP {} with no parseable results", page->status));
    co_return SearchSuccess{"parallel", std::move(*hits)};
}

}  // namespace pelunox::browser

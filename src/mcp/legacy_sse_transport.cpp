/*
 * Talks to an MCP server over a long-lived GET event stream for incoming messages and separate
 * POSTs for outgoing ones. connect opens the stream, spawns listen and waits until the server
 * announces the POST endpoint, the stream ends or the wait runs out. After that, send posts to the
 * latest endpoint, and answers reach the sink through the listener, a spawned reply stream or the
 * POST's own body. Messages delivered before start are queued. mu_ guards the endpoint, sink,
 * queue and closing flags, and is released before the sink is called.
 */
#include "mcp/legacy_sse_transport.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "mcp/endpoint_url.hpp"
#include "mcp/event_stream.hpp"
#include "mcp/http_replies.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;

// The first endpoint, or the error that ended the stream before one: at
// most one value is ever given.
struct LegacySseTransport::Announcement {
    explicit Announcement(asio::any_io_executor ex) : channel(ex, 1) {}
    void give(Result<std::string> value)
    {
        // The first caller wins, be it the endpoint event, the timeout or the end of the stream;
        // later values are dropped. The channel holds one value, so nobody needs to be receiving
        // yet.
        if (!given.exchange(true))
            channel.try_send(boost::system::error_code{}, std::move(value));
    }
    std::atomic<bool> given{false};
    asio::experimental::concurrent_channel<void(boost::system::error_code, Result<std::string>)> channel;
};

LegacySseTransport::LegacySseTransport(asio::any_io_executor executor, std::string server_name, std::string sse_url,
                                       std::optional<std::string> authorization)
    : executor_(executor),
      server_name_(std::move(server_name)),
      sse_url_(std::move(sse_url)),
      authorization_(std::move(authorization)),
      client_(executor)
{
}

// listen holds a shared pointer to the transport, so this runs only once the listener is gone; the
// cancel is for reply streams spawned by send, which hold just a copy of the token. Dropping the
// transport does not end a live listener: that takes close.
LegacySseTransport::~LegacySseTransport() { abort_.cancel(); }

asio::awaitable<Result<std::shared_ptr<LegacySseTransport>>> LegacySseTransport::connect(
    const McpServerConfig& config, std::optional<std::string> bearer_token, std::chrono::milliseconds endpoint_wait)
{
    if (!config.url)
        co_return fail(fmt::format("MCP server '{}' has no URL configured", config.name));
    std::optional<std::string> authorization;
    if (bearer_token) {
        auto value = bearer_header_value(*bearer_token);
        if (!value)
            co_return fail(std::move(value.error()));
        authorization = std::move(*value);
    }
    auto executor = co_await asio::this_coro::executor;
    // A shared pointer must own the transport before the listener starts, because listen calls
    // shared_from_this.
    auto transport = std::shared_ptr<LegacySseTransport>(
        new LegacySseTransport(executor, config.name, *config.url, std::move(authorization)));
    auto started = co_await transport->start_sse_listener(endpoint_wait);
    if (!started) {
        // After a timeout the listener is still running and keeps the transport alive; close is
        // what ends it.
        co_await transport->close();
        co_return fail(std::move(started.error()));
    }
    co_return transport;
}

asio::awaitable<Result<void>> LegacySseTransport::start_sse_listener(std::chrono::milliseconds endpoint_wait)
{
    http::Request request{.method = "GET", .url = sse_url_};
    request.headers.add("Accept", "text/event-stream");
    if (authorization_)
        request.headers.add("Authorization", *authorization_, true);
    request.cancel = abort_;
    auto response = co_await client_.send(std::move(request));
    if (!response)
        co_return fail(fmt::format("MCP server '{}': failed to open legacy SSE stream '{}': {}", server_name_,
                                   redact_url(sse_url_), http::describe(response.error())));
    if (!response->ok()) {
        std::string body = co_await read_error_body(*response);
        co_return fail(fmt::format("MCP server '{}': legacy SSE stream returned HTTP {}: {}", server_name_,
                                   status_text(response->status()), body));
    }
    auto announcement = std::make_shared<Announcement>(executor_);
    asio::co_spawn(executor_, listen(std::move(*response), announcement), asio::detached);

    // The wait begins once the response has been received, so connecting does not count against
    // endpoint_wait. The handler owns what it uses, as it may run after this function has
    // returned.
    asio::steady_timer timer(executor_, endpoint_wait);
    timer.async_wait([announcement, name = server_name_](boost::system::error_code ec) {
        if (!ec)
            announcement->give(fail(fmt::format("MCP server '{}': timed out waiting for legacy SSE endpoint event", name)));
    });
    auto [ec, endpoint] = co_await announcement->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    // Makes a waiting timer's handler run with an error code, which it ignores; if the timer has
    // expired already, its give finds a value given and does nothing.
    timer.cancel();
    if (ec)
        co_return fail(fmt::format("MCP server '{}': legacy SSE stream ended before endpoint discovery", server_name_));
    if (!endpoint)
        co_return fail(std::move(endpoint.error()));
    {
        std::lock_guard lock(mu_);
        post_endpoint_ = *endpoint;
    }
    co_return ok();
}

Result<void> LegacySseTransport::on_stream_event(const std::optional<std::string>& name, std::string data,
                                                 Announcement& announcement)
{
    // A later endpoint event replaces the POST address. One that cannot be resolved ends the
    // stream at any time. One on another origin ends it only while nothing has been given yet,
    // which makes connect fail; afterwards it is logged and the previous endpoint stays.
    if (name && *name == "endpoint") {
        auto endpoint = TRY(resolve_legacy_endpoint(sse_url_, data));
        if (!same_origin(endpoint, sse_url_)) {
            std::string refused = fmt::format(
                "MCP server '{}': legacy SSE endpoint '{}' is not on the origin of the stream; refused", server_name_,
                redact_url(endpoint));
            if (!announcement.given.load())
                return fail(refused);
            log::raw(fmt::format("mcp: {}", refused));
            return ok();
        }
        {
            std::lock_guard lock(mu_);
            post_endpoint_ = endpoint;
        }
        announcement.give(std::move(endpoint));
        return ok();
    }
    if (ascii_blank(data))
        return ok();
    auto messages = parse_messages(data);
    if (!messages) {
        log::raw(fmt::format("mcp: server '{}': skipped a legacy SSE event that is not a JSON-RPC message ({})",
                             server_name_, messages.error().message()));
        return ok();
    }
    for (auto& m : *messages)
        deliver(std::move(m));
    return ok();
}

asio::awaitable<void> LegacySseTransport::listen(http::Response response, std::shared_ptr<Announcement> announcement)
{
    auto self = shared_from_this();
    SseHandler handler = [this, &announcement](const std::optional<std::string>& name, std::string data) {
        return on_stream_event(name, std::move(data), *announcement);
    };
    auto read = co_await process_sse_response(response, handler);
    if (abort_.cancelled())
        co_return;  // closed by the client
    Error ended("legacy SSE stream closed");
    if (!read) {
        log::raw(fmt::format("mcp: legacy SSE stream closed with error ({}): {}", server_name_,
                             read.error().message()));
        // Has an effect only when nothing was given before; this is then how connect learns why
        // the stream ended.
        announcement->give(fail(read.error().message()));
        ended = Error(fmt::format("legacy SSE stream closed with error: {}", read.error().message()));
    } else {
        announcement->give(fail("legacy SSE stream closed before announcing endpoint"));
    }
    report_closed(std::move(ended));
}

TransportSink LegacySseTransport::current_sink() const
{
    std::lock_guard lock(mu_);
    return sink_.value_or(TransportSink{});
}

// The check for a sink and the queueing share one lock, so a message cannot slip into early_ after
// start has emptied it and be left there. The sink is called without the lock, since a callback
// may call send, which takes mu_ in endpoint.
void LegacySseTransport::deliver(Json message)
{
    TransportSink sink;
    {
        std::lock_guard lock(mu_);
        if (!sink_) {
            early_.push_back(std::move(message));
            return;
        }
        sink = *sink_;
    }
    sink.message(std::move(message));
}

void LegacySseTransport::start(TransportSink sink)
{
    std::vector<Json> early;
    {
        std::lock_guard lock(mu_);
        // The queue is taken in the same locked step that sets the sink, so each early message is
        // delivered once.
        sink_ = sink;
        early.swap(early_);
    }
    for (auto& m : early)
        sink.message(std::move(m));
}

void LegacySseTransport::report_closed(Error error)
{
    TransportSink sink;
    {
        std::lock_guard lock(mu_);
        // Test and set share the lock, so at most one report is made, and none after close.
        if (reported_ || closed_ || !sink_)
            return;
        reported_ = true;
        sink = *sink_;
    }
    sink.closed(std::move(error));
}

std::optional<std::string> LegacySseTransport::endpoint() const
{
    std::lock_guard lock(mu_);
    return post_endpoint_;
}

asio::awaitable<Result<void>> LegacySseTransport::send(Json message)
{
    auto endpoint = this->endpoint();
    if (!endpoint)
        co_return fail(fmt::format("MCP server '{}': legacy SSE POST endpoint has not been discovered", server_name_));
    auto id = request_id_of(message);
    http::Request request{.method = "POST", .url = *endpoint};
    request.headers.add("Content-Type", "application/json");
    if (authorization_)
        request.headers.add("Authorization", *authorization_, true);
    request.body = to_compact_json(message);
    request.cancel = abort_;
    auto response = co_await client_.send(std::move(request));
    if (!response)
        co_return fail(fmt::format("MCP server '{}': legacy SSE POST request failed: {}", server_name_,
                                   http::describe(response.error())));
    int status = response->status();
    if (status < 200 || status > 299) {
        std::string body = co_await read_error_body(*response);
        co_return fail(fmt::format("MCP server '{}': HTTP {} from legacy SSE transport: {}", server_name_,
                                   status_text(status), body));
    }
    // Accepted without a body to read: an answer, if one is due, comes through the listener's
    // stream.
    if (status == 202)
        co_return ok();
    if (is_event_stream_response(*response)) {
        // Reading goes on in its own coroutine, so send returns before the answer has arrived. The
        // coroutine gets copies and no pointer to the transport; with `id` it can tell the sink
        // when the stream ends without the answer.
        asio::co_spawn(executor_,
                       read_reply_stream(std::move(*response), std::make_shared<const TransportSink>(current_sink()),
                                         server_name_, "legacy SSE POST stream", id, abort_),
                       asio::detached);
        co_return ok();
    }
    auto body = co_await response->read_all(kReplyLimit);
    if (!body)
        co_return fail(fmt::format("MCP server '{}': failed to read legacy SSE HTTP response body: {}", server_name_,
                                   http::describe(body.error())));
    // A blank body counts as success here, as parse_messages would refuse it.
    if (ascii_blank(*body))
        co_return ok();
    auto messages = parse_messages(*body);
    if (!messages)
        co_return fail(fmt::format("MCP server '{}': failed to parse legacy SSE JSON payload: {}", server_name_,
                                   messages.error().message()));
    for (auto& m : *messages)
        deliver(std::move(m));
    co_return ok();
}

asio::awaitable<void> LegacySseTransport::close()
{
    {
        std::lock_guard lock(mu_);
        // Set before the cancel, so a listener that has already passed its own check of abort_ is
        // still stopped in report_closed.
        closed_ = true;
    }
    abort_.cancel();
    co_return;
}

}  // namespace pelunox::mcp

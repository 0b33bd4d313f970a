#include "mcp/streamable_http_transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "mcp/http_replies.hpp"

namespace pelunox::mcp {

namespace asio = boost::asio;
using namespace std::chrono_literals;

Result<std::shared_ptr<StreamableHttpTransport>> StreamableHttpTransport::create(
    asio::any_io_executor executor, std::string server_name, std::string url, std::optional<std::string> bearer_token)
{
    std::optional<std::string> authorization;
    if (bearer_token)
        authorization = TRY(bearer_header_value(*bearer_token));
    return std::shared_ptr<StreamableHttpTransport>(
        new StreamableHttpTransport(executor, std::move(server_name), std::move(url), std::move(authorization)));
}

StreamableHttpTransport::StreamableHttpTransport(asio::any_io_executor executor, std::string server_name,
                                                 std::string url, std::optional<std::string> authorization)
    : executor_(executor),
      server_name_(std::move(server_name)),
      url_(std::move(url)),
      authorization_(std::move(authorization)),
      client_(executor)
{
}

StreamableHttpTransport::~StreamableHttpTransport() { abort_.cancel(); }

void StreamableHttpTransport::start(TransportSink sink)
{
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
}

TransportSink StreamableHttpTransport::sink() const
{
    std::lock_guard lock(mu_);
    return sink_;
}

std::optional<std::string> StreamableHttpTransport::session_id() const
{
    std::lock_guard lock(mu_);
    return session_id_;
}

void StreamableHttpTransport::set_protocol_version(std::string version)
{
    std::lock_guard lock(mu_);
    protocol_version_ = std::move(version);
}

http::Request StreamableHttpTransport::base_request(std::string method, std::string accept) const
{
    http::Request request{.method = std::move(method), .url = url_};
    request.headers.add("Accept", std::move(accept));
    if (authorization_)
        request.headers.add("Authorization", *authorization_, true);
    std::lock_guard lock(mu_);
    if (session_id_)
        request.headers.add("Mcp-Session-Id", *session_id_);
    if (protocol_version_)
        request.headers.add("MCP-Protocol-Version", *protocol_version_);
    request.cancel = abort_;
    return request;
}

void StreamableHttpTransport::report_closed(Error error)
{
    TransportSink s;
    {
        std::lock_guard lock(mu_);
        if (reported_ || closed_)
            return;
        reported_ = true;
        s = sink_;
    }
    if (s.closed)
        s.closed(std::move(error));
}

asio::awaitable<Result<void>> StreamableHttpTransport::send(Json message)
{
    bool initialize = message.is_object() && message.value("method", "") == "initialize";
    bool initialized = message.is_object() && message.value("method", "") == "notifications/initialized";
    auto id = request_id_of(message);
    http::Request request = base_request("POST", "application/json, text/event-stream");
    request.headers.add("Content-Type", "application/json");
    request.body = to_compact_json(message);
    auto response = co_await client_.send(std::move(request));
    if (!response)
        co_return fail(fmt::format("HTTP request failed: {}", http::describe(response.error())));
    if (initialize)
        if (auto sid = response->headers().get("Mcp-Session-Id")) {
            std::lock_guard lock(mu_);
            session_id_ = std::string(*sid);
        }
    int status = response->status();
    if (status < 200 || status > 299) {
        std::string body = co_await read_error_body(*response);
        co_return fail(fmt::format("HTTP {}: {}", status_text(status), body));
    }
    if (initialized) {
        bool open = false;
        {
            std::lock_guard lock(mu_);
            open = !listening_ && !closed_;
            listening_ = true;
        }
        if (open)
            asio::co_spawn(executor_, [self = shared_from_this()]() { return self->listen(); }, asio::detached);
    }
    if (status == 202)
        co_return ok();
    if (is_event_stream_response(*response)) {
        asio::co_spawn(executor_,
                       read_reply_stream(std::move(*response), sink(), server_name_, "streamable HTTP reply stream", id,
                                         abort_),
                       asio::detached);
        co_return ok();
    }
    auto body = co_await response->read_all(kReplyLimit);
    if (!body)
        co_return fail(fmt::format("reading the HTTP reply failed: {}", http::describe(body.error())));
    if (ascii_blank(*body))
        co_return ok();
    auto messages = parse_messages(*body);
    if (!messages)
        co_return fail(fmt::format("the HTTP reply is not a JSON-RPC message: {}", messages.error().message()));
    auto s = sink();
    for (auto& m : *messages)
        s.message(std::move(m));
    co_return ok();
}

asio::awaitable<void> StreamableHttpTransport::listen()
{
    auto response = co_await client_.send(base_request("GET", "text/event-stream"));
    if (!response) {
        if (!response.error().cancelled())
            report_closed(Error(fmt::format("the server's event stream failed: {}", http::describe(response.error()))));
        co_return;
    }
    if (!response->ok() || !is_event_stream_response(*response))
        co_return;  // the server offers no stream of its own (405 and the like)
    TransportSink s = sink();
    TransportSink forward = s;
    Error ended("the server's event stream ended");
    forward.unanswered = [](int64_t, Error) {};
    co_await read_reply_stream(std::move(*response), forward, server_name_, "streamable HTTP event stream",
                               std::nullopt, abort_);
    report_closed(std::move(ended));
}

asio::awaitable<void> StreamableHttpTransport::close()
{
    std::optional<std::string> sid;
    {
        std::lock_guard lock(mu_);
        if (closed_)
            co_return;
        closed_ = true;
        sid = session_id_;
    }
    abort_.cancel();
    if (!sid)
        co_return;
    // A fresh client: the transport's own transfers were just aborted.
    http::Client goodbye(executor_, {.timeout = 5s});
    http::Request request{.method = "DELETE", .url = url_};
    if (authorization_)
        request.headers.add("Authorization", *authorization_, true);
    request.headers.add("Mcp-Session-Id", *sid);
    {
        std::lock_guard lock(mu_);
        if (protocol_version_)
            request.headers.add("MCP-Protocol-Version", *protocol_version_);
    }
    (void)co_await goodbye.fetch(std::move(request), 64u << 10);  // the server may refuse; nothing to do then
}

}  // namespace pelunox::mcp

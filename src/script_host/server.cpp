#include "script_host/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "script_host/answer.hpp"
#include "script_host/callback_page.hpp"
#include "script_host/codec.hpp"

namespace pelunox::script_host {

using http::Connection;
using http::WireRequest;
using http::WireResponse;

Replier::~Replier()
{
    if (channel_)
        channel_->try_send(boost::system::error_code{}, 500, server_error_body("runtime dropped the request"));
}

void Replier::send(int status, std::string body)
{
    if (auto ch = std::exchange(channel_, nullptr))
        ch->try_send(boost::system::error_code{}, status, std::move(body));
}

namespace {

WireResponse make_answer(const WireRequest& req, int status, std::string_view content_type, std::string body)
{
    WireResponse res;
    res.status = static_cast<unsigned>(status);
    res.version = req.version;
    res.headers.add("Content-Type", std::string(content_type));
    res.body = std::move(body);
    res.keep_alive = req.keep_alive;
    return res;
}

WireResponse error_answer_of(const WireRequest& req, int status, std::string_view message)
{
    return make_answer(req, status, "application/json", server_error_body(message));
}

// The refusal of a request whose body could not be read; the connection
// ends after it (said to HTTP/1.1 callers after the length).
std::string unreadable_answer(const WireRequest& head, std::string_view reason)
{
    std::string body = server_error_body("read body: " + std::string(reason));
    std::string out =
        "HTTP/" + std::to_string(head.version / 10) + "." + std::to_string(head.version % 10) +
        " 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (head.version >= 11)
        out += "Connection: close\r\n";
    return out + "\r\n" + body;
}

// The refusal of a request that is not addressed to this server by its own
// loopback names, or that comes from another web page.
std::optional<std::string_view> foreign_caller(const WireRequest& req, std::uint16_t port)
{
    std::string suffix = ":" + std::to_string(port);
    if (auto host = req.headers.get("Host")) {
        std::string value = ascii_lower(*host);
        if (value != "127.0.0.1" + suffix && value != "localhost" + suffix)
            return "this plugin only answers requests addressed to 127.0.0.1 or localhost";
    }
    if (auto origin = req.headers.get("Origin")) {
        std::string value = ascii_lower(*origin);
        if (value != "http://127.0.0.1" + suffix && value != "http://localhost" + suffix)
            return "requests from other web pages are not allowed";
    }
    return std::nullopt;
}

asio::awaitable<WireResponse> route(const WireRequest& req, const SrvState& state)
{
    std::string_view target(req.target);
    size_t q = target.find('?');
    std::string path(target.substr(0, q));
    std::string query(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    if (path.empty())
        path = "/";
    if (path == "/")
        co_return make_answer(req, 200, "application/json", std::string(kHealthBody));
    if (path == "/oauth/google/callback") {
        std::string s = query_param(query, "state");
        if (!s.empty()) {
            std::string error = query_param(query, "error");
            std::string value = error.empty() ? query_param(query, "code") : error;
            // A closed queue drops the pair; the page is served all the same.
            co_await state.callback_tx->async_send(boost::system::error_code{}, std::pair{s, value},
                                                   asio::as_tuple(asio::use_awaitable));
        }
        co_return make_answer(req, 200, "text/html; charset=utf-8", std::string(callback_page_html()));
    }
    auto reply_channel = std::make_shared<ReplyChannel>(co_await asio::this_coro::executor, 1);
    DispatchReq dispatch{req.method, path, query, utf8_lossy(req.body.value_or("")),
                         std::make_shared<Replier>(reply_channel)};
    auto [sent] = co_await state.dispatch_tx->async_send(boost::system::error_code{}, std::move(dispatch),
                                                         asio::as_tuple(asio::use_awaitable));
    if (sent)
        co_return error_answer_of(req, 500, "runtime queue closed");
    auto [ec, status, body] = co_await reply_channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return error_answer_of(req, 500, "runtime dropped the request");
    auto type = answer_content_type(body);
    co_return make_answer(req, status, type, std::move(body));
}

asio::awaitable<void> serve_connection(Connection conn, SrvState state)
{
    for (;;) {
        std::optional<WireRequest> head;
        auto req = co_await http::read_request(conn, kMaxRequestBody, head);
        if (!req) {
            // A request whose head was read is answered all the same, also
            // one that announces a length past the limit.
            if (!head)
                co_return;
            const auto& e = req.error();
            std::string reason = e.kind == http::NetError::Kind::too_large ? "length limit exceeded" : e.message;
            co_await http::write_bytes(conn, unreadable_answer(*head, reason));
            // Let the caller finish sending before the connection closes, so
            // it reads the answer instead of a reset.
            co_await http::drain_and_close(conn, std::chrono::seconds(5));
            co_return;
        }
        WireResponse res;
        if (auto refusal = foreign_caller(*req, state.port))
            res = error_answer_of(*req, 403, *refusal);
        else
            res = co_await route(*req, state);
        auto failed = co_await http::write_response(conn, res);
        if (failed || !res.keep_alive)
            co_return;
    }
}

}  // namespace

asio::awaitable<Result<void>> serve(http::Listener& listener, SrvState state)
{
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        auto conn = co_await listener.accept();
        if (!conn) {
            if (conn.error().kind == http::NetError::Kind::cancelled)
                co_return ok();
            co_return fail(conn.error().message);
        }
        http::spawn(ex, serve_connection(std::move(*conn), state));
    }
}

}  // namespace pelunox::script_host

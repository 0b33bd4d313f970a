#include "script_host/server.hpp"
#include "core/text/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/text/ascii.hpp"
#include "script_host/answer.hpp"
#include "script_host/callback_page.hpp"
#include "script_host/codec.hpp"

namespace pelunox::script_host {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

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

using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

Response make_answer(const Request& req, int status, std::string_view content_type, std::string body)
{
    Response res{static_cast<bhttp::status>(status), req.version()};
    res.set(bhttp::field::content_type, content_type);
    res.body() = std::move(body);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
}

Response error_answer_of(const Request& req, int status, std::string_view message)
{
    return make_answer(req, status, "application/json", server_error_body(message));
}

// The refusal of a request that is not addressed to this server by its own
// loopback names, or that comes from another web page.
std::optional<std::string_view> foreign_caller(const Request& req, std::uint16_t port)
{
    std::string suffix = ":" + std::to_string(port);
    auto host = req.find(bhttp::field::host);
    if (host != req.end()) {
        std::string value = ascii_lower(std::string_view(host->value().data(), host->value().size()));
        if (value != "127.0.0.1" + suffix && value != "localhost" + suffix)
            return "this plugin only answers requests addressed to 127.0.0.1 or localhost";
    }
    auto origin = req.find(bhttp::field::origin);
    if (origin != req.end()) {
        std::string value = ascii_lower(std::string_view(origin->value().data(), origin->value().size()));
        if (value != "http://127.0.0.1" + suffix && value != "http://localhost" + suffix)
            return "requests from other web pages are not allowed";
    }
    return std::nullopt;
}

asio::awaitable<Response> route(const Request& req, const SrvState& state)
{
    std::string_view target(req.target().data(), req.target().size());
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
    DispatchReq dispatch{std::string(req.method_string()), path, query, utf8_lossy(req.body()),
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

asio::awaitable<void> serve_connection(tcp::socket socket, SrvState state)
{
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(kMaxRequestBody);
        auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // An announced length past the limit fails while the head is
            // read; it is answered all the same.
            if (!parser.is_header_done() && ec != bhttp::error::body_limit)
                co_return;
            const Request& partial = parser.get();
            std::string reason = ec == bhttp::error::body_limit ? "length limit exceeded" : ec.message();
            Response res = error_answer_of(partial, 400, "read body: " + reason);
            res.keep_alive(false);
            co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
            // Let the caller finish sending before the connection closes, so
            // it reads the answer instead of a reset.
            boost::system::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            stream.expires_after(std::chrono::seconds(5));
            std::array<char, 65536> scratch;
            for (;;) {
                auto [rec, got] = co_await stream.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
                if (rec)
                    break;
            }
            co_return;
        }
        Request req = parser.release();
        Response res;
        if (auto refusal = foreign_caller(req, state.port))
            res = error_answer_of(req, 403, *refusal);
        else
            res = co_await route(req, state);
        auto [wec, written] = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        if (wec || !res.keep_alive())
            co_return;
    }
}

}  // namespace

asio::awaitable<Result<void>> serve(tcp::acceptor& listener, SrvState state)
{
    for (;;) {
        auto [ec, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted)
                co_return ok();
            co_return fail(ec.message());
        }
        asio::co_spawn(listener.get_executor(), serve_connection(std::move(socket), state), asio::detached);
    }
}

}  // namespace pelunox::script_host

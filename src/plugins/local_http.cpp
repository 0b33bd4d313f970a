#include "plugins/local_http.hpp"

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "plugins/connection_pool.hpp"

namespace pelunox::plugins {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// One exchange on a connected stream: `unsent` tells that the request did
// not get out whole (the peer cannot have acted on it), `nothing_back` that
// not a byte of an answer came, `reusable` that the connection may carry
// another exchange. Outside the anonymous namespace: local_http's coroutine
// frame holds one.
struct LocalExchange {
    Result<LocalReply> reply = LocalReply{};
    bool unsent = false;
    bool nothing_back = false;
    bool reusable = false;
};

namespace {

using Request = bhttp::request<bhttp::string_body>;

std::string failure_text(const boost::system::error_code& ec)
{
    if (ec == beast::error::timeout)
        return "operation timed out";
    return ec.message();
}

asio::awaitable<LocalExchange> exchange_on(beast::tcp_stream& stream, const Request& req, bool headers_only)
{
    LocalExchange out;
    boost::system::error_code ec;
    co_await bhttp::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        out.reply = fail(failure_text(ec));
        out.unsent = true;
        co_return out;
    }

    beast::flat_buffer buffer;
    LocalReply& reply = *out.reply;
    if (headers_only) {
        bhttp::response_parser<bhttp::empty_body> parser;
        parser.skip(true);
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            out.nothing_back = !parser.got_some() && buffer.size() == 0;
            out.reply = fail(failure_text(ec));
            co_return out;
        }
        reply.status = static_cast<int>(parser.get().result_int());
        co_return out;
    }
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64u << 20);
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        out.nothing_back = !parser.got_some() && buffer.size() == 0;
        out.reply = fail(failure_text(ec));
        co_return out;
    }
    co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        out.reply = fail(Error(failure_text(ec)).with_context(std::string(kBodyStage)));
        co_return out;
    }
    reply.status = static_cast<int>(parser.get().result_int());
    reply.body = std::move(parser.get().body());
    // Bytes past the answer would be read as the next one's start.
    out.reusable = parser.keep_alive() && buffer.size() == 0;
    co_return out;
}

// A kept connection to the port, adopted by `stream`; false when none.
bool adopt_idle(ConnectionPool& pool, beast::tcp_stream& stream, uint16_t port)
{
    auto fd = pool.take(port);
    if (!fd)
        return false;
    boost::system::error_code ec;
    stream.socket().assign(asio::ip::tcp::v4(), *fd, ec);
    if (ec) {
        ::close(*fd);
        return false;
    }
    return true;
}

void keep_idle(ConnectionPool& pool, beast::tcp_stream& stream, uint16_t port)
{
    stream.expires_never();
    boost::system::error_code ec;
    const int fd = stream.socket().release(ec);
    if (!ec)
        pool.give(port, fd);
}

}  // namespace

asio::awaitable<Result<LocalReply>> local_http(LocalRequest request)
{
    auto ex = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + request.limit;
    const std::shared_ptr<ConnectionPool> pool = request.headers_only ? nullptr : request.keep_alive;
    const bool pooled = pool != nullptr;

    Request req;
    req.method_string(request.method);
    req.target(request.target);
    req.version(11);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(request.port));
    if (!pooled)
        req.set(bhttp::field::connection, "close");
    if (request.json_body) {
        req.set(bhttp::field::content_type, "application/json");
        req.body() = std::move(*request.json_body);
    }
    req.prepare_payload();

    if (pooled) {
        beast::tcp_stream kept(ex);
        if (adopt_idle(*pool, kept, request.port)) {
            kept.expires_at(deadline);
            LocalExchange done = co_await exchange_on(kept, req, false);
            // The server may have closed the kept connection just as it was
            // taken. Only a request that did not get out is sent again (a
            // GET, safe to repeat, also when no answer came): anything else
            // may have been acted on.
            const bool again = done.unsent || (done.nothing_back && request.method == "GET");
            if (!again) {
                if (done.reply && done.reusable)
                    keep_idle(*pool, kept, request.port);
                co_return std::move(done.reply);
            }
        }
    }

    beast::tcp_stream stream(ex);
    stream.expires_at(deadline);
    boost::system::error_code ec;
    const asio::ip::tcp::endpoint peer(asio::ip::address_v4::loopback(), request.port);
    co_await stream.async_connect(peer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return fail(failure_text(ec));
    stream.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    LocalExchange done = co_await exchange_on(stream, req, request.headers_only);
    if (!done.reply)
        co_return std::move(done.reply);
    if (pooled && done.reusable) {
        keep_idle(*pool, stream, request.port);
    } else {
        stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
    co_return std::move(done.reply);
}

}  // namespace pelunox::plugins

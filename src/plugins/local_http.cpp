#include "plugins/local_http.hpp"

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

namespace pelunox::plugins {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

std::string failure_text(const boost::system::error_code& ec)
{
    if (ec == beast::error::timeout)
        return "operation timed out";
    return ec.message();
}

}  // namespace

asio::awaitable<Result<LocalReply>> local_http(LocalRequest request)
{
    auto ex = co_await asio::this_coro::executor;
    beast::tcp_stream stream(ex);
    stream.expires_after(request.limit);
    boost::system::error_code ec;
    const asio::ip::tcp::endpoint peer(asio::ip::address_v4::loopback(), request.port);
    co_await stream.async_connect(peer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return fail(failure_text(ec));
    stream.socket().set_option(asio::ip::tcp::no_delay(true), ec);

    bhttp::request<bhttp::string_body> req;
    req.method_string(request.method);
    req.target(request.target);
    req.version(11);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(request.port));
    req.set(bhttp::field::connection, "close");
    if (request.json_body) {
        req.set(bhttp::field::content_type, "application/json");
        req.body() = std::move(*request.json_body);
    }
    req.prepare_payload();
    co_await bhttp::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return fail(failure_text(ec));

    beast::flat_buffer buffer;
    LocalReply reply;
    if (request.headers_only) {
        bhttp::response_parser<bhttp::empty_body> parser;
        parser.skip(true);
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return fail(failure_text(ec));
        reply.status = static_cast<int>(parser.get().result_int());
    } else {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(64u << 20);
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return fail(failure_text(ec));
        co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return fail(Error(failure_text(ec)).with_context(std::string(kBodyStage)));
        reply.status = static_cast<int>(parser.get().result_int());
        reply.body = std::move(parser.get().body());
    }
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    co_return reply;
}

}  // namespace pelunox::plugins

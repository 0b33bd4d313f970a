#include "plugins/local_http.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http_io.hpp"
#include "plugins/connection_pool.hpp"

namespace pelunox::plugins {

namespace asio = boost::asio;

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

std::string failure_text(const http::Connection& conn, const http::NetError& e)
{
    if (conn.expired())
        return "operation timed out";
    return e.message;
}

asio::awaitable<LocalExchange> exchange_on(http::Connection& conn, const http::WireRequest& req, bool headers_only)
{
    LocalExchange out;
    if (auto failed = co_await http::write_request(conn, req)) {
        out.reply = fail(failure_text(conn, *failed));
        out.unsent = true;
        co_return out;
    }

    LocalReply& reply = *out.reply;
    if (headers_only) {
        auto head = co_await http::read_response_head(conn);
        if (!head) {
            out.nothing_back = head.error().nothing_came;
            out.reply = fail(failure_text(conn, head.error()));
            co_return out;
        }
        reply.status = static_cast<int>(head->status);
        co_return out;
    }
    auto res = co_await http::read_response(conn, 64u << 20);
    if (!res) {
        const auto& e = res.error();
        if (e.after_head) {
            out.reply = fail(Error(failure_text(conn, e)).with_context(std::string(kBodyStage)));
        } else {
            out.nothing_back = e.nothing_came;
            out.reply = fail(failure_text(conn, e));
        }
        co_return out;
    }
    reply.status = static_cast<int>(res->status);
    reply.body = std::move(res->body);
    // Bytes past the answer would be read as the next one's start.
    out.reusable = res->keep_alive && conn.buffered() == 0;
    co_return out;
}

void keep_idle(ConnectionPool& pool, http::Connection& conn, uint16_t port)
{
    const int fd = conn.release();
    if (fd >= 0)
        pool.give(port, fd);
}

}  // namespace

asio::awaitable<Result<LocalReply>> local_http(LocalRequest request)
{
    auto ex = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + request.limit;
    const std::shared_ptr<ConnectionPool> pool = request.headers_only ? nullptr : request.keep_alive;
    const bool pooled = pool != nullptr;

    http::WireRequest req;
    req.method = request.method;
    req.target = request.target;
    req.version = 11;
    req.headers.add("Host", "127.0.0.1:" + std::to_string(request.port));
    if (!pooled)
        req.headers.add("Connection", "close");
    req.body = std::string();
    if (request.json_body) {
        req.headers.add("Content-Type", "application/json");
        req.body = std::move(*request.json_body);
    }

    if (pooled) {
        if (auto fd = pool->take(request.port)) {
            if (auto kept = http::Connection::adopt(ex, *fd)) {
                kept->expire_at(deadline);
                LocalExchange done = co_await exchange_on(*kept, req, false);
                // The server may have closed the kept connection just as it
                // was taken. Only a request that did not get out is sent
                // again (a GET, safe to repeat, also when no answer came):
                // anything else may have been acted on.
                const bool again = done.unsent || (done.nothing_back && request.method == "GET");
                if (!again) {
                    if (done.reply && done.reusable)
                        keep_idle(*pool, *kept, request.port);
                    co_return std::move(done.reply);
                }
            }
        }
    }

    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto connected = co_await http::connect_tcp(ex, "127.0.0.1", std::to_string(request.port),
                                                std::max(left, std::chrono::milliseconds(1)));
    if (!connected)
        co_return fail(connected.error().kind == http::NetError::Kind::timeout ? "operation timed out"
                                                                               : connected.error().message);
    http::Connection conn = std::move(*connected);
    conn.expire_at(deadline);
    conn.set_no_delay();
    LocalExchange done = co_await exchange_on(conn, req, request.headers_only);
    if (!done.reply)
        co_return std::move(done.reply);
    if (pooled && done.reusable)
        keep_idle(*pool, conn, request.port);
    else
        conn.shutdown();
    co_return std::move(done.reply);
}

}  // namespace pelunox::plugins

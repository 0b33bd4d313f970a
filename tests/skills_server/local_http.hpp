#pragma once
// A blocking HTTP exchange with a server on 127.0.0.1, and a coroutine run
// to its end on an event loop of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "core/awaitable.hpp"
#include "http/http_io.hpp"
#include "support/run_loop.hpp"

namespace pelunox::test {

struct LocalAnswer {
    int status = 0;
    std::string body;
};

namespace local_http_detail {

inline Awaitable<LocalAnswer> exchange(std::uint16_t port, pelunox::http::WireRequest request)
{
    auto ex = co_await boost::asio::this_coro::executor;
    auto conn = co_await pelunox::http::connect_tcp(ex, "127.0.0.1", std::to_string(port));
    if (!conn)
        co_return LocalAnswer{};
    if (co_await pelunox::http::write_request(*conn, request))
        co_return LocalAnswer{};
    auto res = co_await pelunox::http::read_response(*conn, std::nullopt);
    if (!res)
        co_return LocalAnswer{};
    co_return LocalAnswer{static_cast<int>(res->status), std::move(res->body)};
}

}  // namespace local_http_detail

// Sends one request; status 0 when the connection failed.
inline LocalAnswer local_http(std::uint16_t port, const std::string& method, const std::string& target,
                              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "",
                              std::optional<std::string> host = std::nullopt)
{
    pelunox::http::WireRequest req;
    req.method = method;
    req.target = target;
    req.headers.set("Host", host.value_or("127.0.0.1:" + std::to_string(port)));
    for (auto& [name, value] : headers)
        req.headers.set(std::move(name), std::move(value));
    req.body = std::move(body);
    return run_loop(local_http_detail::exchange(port, std::move(req)));
}

}  // namespace pelunox::test

#pragma once
// One WebSocket served on the network layer, for the tests of its clients.

#include <functional>

#include "core/awaitable.hpp"
#include "http/http_io.hpp"
#include "http/ws_stream.hpp"

namespace pelunox::test {

// Accepts one connection on `listener`, keeps its upgrade request in
// `upgrade` and, once the upgrade is accepted, runs `serve` on the socket.
inline Awaitable<void> serve_one_websocket(http::Listener& listener, http::WireRequest& upgrade,
                                           std::function<Awaitable<void>(http::WebSocket&)> serve)
{
    auto conn = co_await listener.accept();
    if (!conn)
        co_return;
    auto req = co_await http::read_request(*conn, 1024);
    if (!req)
        co_return;
    upgrade = *req;
    auto ws = co_await http::WebSocket::accept(std::move(*conn), *req, 0);
    if (ws)
        co_await serve(*ws);
}

}  // namespace pelunox::test

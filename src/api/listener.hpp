#pragma once
// The API server's listening side: the socket bound to the manager's
// address and the loop that accepts its connections (api/server.cpp).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "api/server.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::api {

namespace asio = boost::asio;

// Binds a listening socket to "host:port": a numeric host stands for
// itself, a name is resolved and each address tried in turn; the first that
// binds is kept. The error is the last bind error, or "could not resolve to
// any address".
Result<asio::ip::tcp::acceptor> bind_listener(Executor ex, const std::string& host, std::uint16_t port);

// The time a connection may go without progress (nothing read or written)
// before it is ended. A request whose handler is still at work when it
// passes gets a 504 answer naming the request, and the connection is closed.
// A route with a longer handler limit gets that limit while it runs.
struct ConnectionLimits {
    std::chrono::steady_clock::duration idle = std::chrono::seconds(120);
};

// Accepts connections until the acceptor is closed or fails; each runs on
// its own strand. Returns the error that ended accepting, if any.
Awaitable<Result<void>> serve_connections(asio::ip::tcp::acceptor& acceptor, std::shared_ptr<const ApiService> service,
                                          ConnectionLimits limits = {});

}  // namespace pelunox::api

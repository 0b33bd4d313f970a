#pragma once
// The HTTP/1.1 server of the API on Boost.Beast: one coroutine per
// connection (on its own strand), keep-alive, HEAD, per-route body limits,
// and streamed answers for server-sent events. Requests pass the checks of
// api/middleware.hpp before the router.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/layer.hpp"
#include "api/middleware.hpp"
#include "api/router.hpp"
#include "core/error.hpp"

namespace pelunox::api {

// The router with the request checks around it: CORS outermost, then the
// Host, Origin and password checks, then the layer (when there is one), then
// the routes.
class ApiService {
public:
    ApiService(Router router, SecurityOptions security, Layer layer = {})
        : router_(std::move(router)), security_(std::move(security)), layer_(std::move(layer))
    {
    }

    Router::Match route(Method method, std::string_view path) const { return router_.match(method, path); }
    // What the layer makes of a request whose head has arrived; nothing for
    // a request that the checks refuse or that is a preflight, so that no
    // such request is ever taken by the layer.
    std::optional<Diversion> divert(const Request& head) const;
    // `diverted` is what divert() gave for this request, if anything.
    asio::awaitable<Response> handle(const Router::Match& match, Request& req,
                                     const Diversion* diverted = nullptr) const;
    // The same without a coroutine when nothing on the way waits (plain
    // handlers, refusals, preflights); nothing when the route is asynchronous.
    std::optional<Response> handle_now(const Router::Match& match, Request& req,
                                       const Diversion* diverted = nullptr) const;

    const Router& router() const { return router_; }
    const SecurityOptions& security() const { return security_; }

private:
    Router router_;
    SecurityOptions security_;
    Layer layer_;
};

// Binds a listening socket to "host:port": a numeric host stands for
// itself, a name is resolved and each address tried in turn; the first that
// binds is kept. The error is the last bind error, or "could not resolve to
// any address".
Result<asio::ip::tcp::acceptor> bind_listener(asio::any_io_executor ex, const std::string& host, std::uint16_t port);

// Accepts connections until the acceptor is closed or fails; each runs on
// its own strand. Returns the error that ended accepting, if any.
asio::awaitable<Result<void>> serve_connections(asio::ip::tcp::acceptor& acceptor,
                                                std::shared_ptr<const ApiService> service);

}  // namespace pelunox::api

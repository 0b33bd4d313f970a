#pragma once
// The HTTP/1.1 server of the API on Boost.Beast: one coroutine per
// connection (on its own strand), keep-alive, HEAD, per-route body limits,
// and streamed answers for server-sent events. Requests pass the checks of
// api/middleware.hpp before the router.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/layer.hpp"
#include "api/middleware.hpp"
#include "api/router.hpp"
#include "api/start_gate.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::api {

class ApiService;

// Where a role that serves before its state is built puts its service once
// it is, for the connections taken before (see ApiService::stand_in). Set
// once, read from any thread.
class ServiceSlot {
public:
    void set(std::shared_ptr<const ApiService> service)
    {
        std::lock_guard lock(mu_);
        service_ = std::move(service);
    }
    std::shared_ptr<const ApiService> get() const
    {
        std::lock_guard lock(mu_);
        return service_;
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const ApiService> service_;
};

// The router with the request checks around it: CORS outermost, then the
// Host, Origin and password checks, then the layer (when there is one), then
// the routes. With a start gate, every request but the health check waits
// until the gate opens.
class ApiService {
public:
    ApiService(Router router, SecurityOptions security, Layer layer = {}, std::shared_ptr<StartGate> gate = {})
        : router_(std::move(router)), security_(std::move(security)), layer_(std::move(layer)),
          gate_(std::move(gate))
    {
    }
    // The service of a role whose state is still being built: `router`
    // answers the health check; every other request waits until the gate
    // opens and is then taken by the service put in `successor` (which the
    // role puts there before it opens the gate). The first request that
    // waits opens `wanted`, when given, to say that the state is needed now.
    // `early`, when given, answers what it can of the requests that hold the
    // user's credential before the gate opens (answer_early).
    using EarlyAnswer = std::function<std::optional<Response>(const Request&)>;
    static std::shared_ptr<const ApiService> stand_in(Router router, SecurityOptions security,
                                                      std::shared_ptr<StartGate> gate,
                                                      std::shared_ptr<const ServiceSlot> successor,
                                                      std::shared_ptr<StartGate> wanted = {}, EarlyAnswer early = {});

    // True for a stand-in and any request but the health check: the
    // successor takes it.
    bool passes_on(const Request& req) const;
    // A stand-in's answer to a request it passes on, given without waiting
    // for the successor: a request that passes the checks (refusals are the
    // successor's to give) and that `early` answers, its CORS headers added.
    std::optional<Response> answer_early(const Request& req) const;
    // The successor, once the gate has opened (nothing if none was put).
    Awaitable<std::shared_ptr<const ApiService>> successor() const;

    Router::Match route(Method method, std::string_view path) const { return router_.match(method, path); }
    // What the layer makes of a request whose head has arrived; nothing for
    // a request that the checks refuse or that is a preflight, so that no
    // such request is ever taken by the layer.
    std::optional<Diversion> divert(const Request& head) const;
    // `diverted` is what divert() gave for this request, if anything.
    Awaitable<Response> handle(const Router::Match& match, Request& req, const Diversion* diverted = nullptr) const;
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
    std::shared_ptr<StartGate> gate_;
    std::shared_ptr<const ServiceSlot> successor_;
    std::shared_ptr<StartGate> wanted_;
    EarlyAnswer early_;

    // True when the request must wait for the gate first.
    bool held(const Request& req) const;
};

// Largest value of one answer header field, and of all fields together.
// An answer over either is replaced by a 400 that names the field: such a
// value can only come from an over-long input that the answer echoes.
inline constexpr std::size_t kMaxAnswerField = 16 * 1024;
inline constexpr std::size_t kMaxAnswerHead = 48 * 1024;

// The answer that stands in for one whose header fields cannot be sent as
// they are (a value too long: 400; a name that is not a token or a value
// holding a line break or another control character: 500), or nothing when
// they can be sent.
std::optional<Response> unsendable_head(const Response& res);

}  // namespace pelunox::api

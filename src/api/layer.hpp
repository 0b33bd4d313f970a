#pragma once
// A layer between the request checks and the router. It sees the head of a
// request that passed the Host, Origin and password checks, before the body
// is read, and either takes the request (the handler that answers it, and
// how the body is read for it) or leaves it to the router.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "api/http.hpp"

namespace pelunox::api {

struct Diversion {
    Handler handler;
    // Largest body read whole for the handler.
    std::size_t body_limit = kDefaultBodyLimit;
    // How long the handler may run without the connection moving; none: the
    // server's idle time-out.
    std::optional<std::chrono::seconds> handler_limit;
};

// The request's body is not read yet when the layer decides.
using Layer = std::function<std::optional<Diversion>(const Request& head)>;

}  // namespace pelunox::api

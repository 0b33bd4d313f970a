#pragma once
// The local HTTP server of a script host run, on 127.0.0.1 at the plugin's
// port, on the run's own thread. "/" answers health itself,
// "/oauth/google/callback" serves the sign-in page and hands the redirect's
// (state, value) to the script, and every other request goes to the
// script's `__pnDispatch` through the dispatch queue.
//
// Only the plugin's own callers are answered: a Host header other than
// 127.0.0.1:{port} or localhost:{port}, or an Origin other than those two
// origins, is refused with 403, so neither a web page nor a rebound DNS name
// reaches the script.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/experimental/channel.hpp>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "http/http_io.hpp"

namespace pelunox::script_host {

namespace asio = boost::asio;

// The script's answer returns on this channel: (status, body).
using ReplyChannel = asio::experimental::channel<void(boost::system::error_code, int, std::string)>;

// Answers the waiting handler once; a request dropped unanswered answers
// "runtime dropped the request".
class Replier {
public:
    explicit Replier(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
    Replier(Replier&&) noexcept = default;
    Replier& operator=(Replier&&) noexcept = default;
    ~Replier();
    void send(int status, std::string body);

private:
    std::shared_ptr<ReplyChannel> channel_;
};

struct DispatchReq {
    std::string method;
    std::string path;
    std::string query;
    std::string body;
    std::shared_ptr<Replier> reply;
};

using DispatchChannel = asio::experimental::channel<void(boost::system::error_code, DispatchReq)>;
using CallbackChannel =
    asio::experimental::channel<void(boost::system::error_code, std::pair<std::string, std::string>)>;

inline constexpr size_t kDispatchCapacity = 64;
inline constexpr size_t kCallbackCapacity = 16;
inline constexpr size_t kMaxRequestBody = 16777216;

struct SrvState {
    std::shared_ptr<DispatchChannel> dispatch_tx;
    std::shared_ptr<CallbackChannel> callback_tx;
    std::uint16_t port = 0;
};

// Accepts connections until the listener fails; each connection is served
// by a task of its own on the same executor. Error: the accept failure.
Awaitable<Result<void>> serve(http::Listener& listener, SrvState state);

// The health answer of "/": {"ok":true,"embedded":true}.
inline constexpr std::string_view kHealthBody = R"({"ok":true,"embedded":true})";

}  // namespace pelunox::script_host

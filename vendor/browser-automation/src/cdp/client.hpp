#pragma once
// One DevTools protocol connection to a browser: commands with their
// replies, and the browser's events broadcast to subscribers.
//
// The client runs its socket on an I/O thread of its own; its operations
// are coroutines that wait for their reply without holding a thread, and
// resume on the caller's executor. From a plain thread, run them with
// pelunox::block_on (core/async.hpp). Reply and event objects keep the
// member order of the message.
//
//   auto client = co_await CdpClient::connect(ws_url, 30.0);
//   auto events = (*client)->on_event();
//   auto reply = co_await (*client)->send("Target.getTargets", Json::object());

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "browser-automation/src/cdp/cdp_error.hpp"
#include "core/broadcast.hpp"
#include "core/json/json.hpp"

namespace pelunox::browser_automation::cdp {

struct CdpErrorDetails {
    int64_t code = -1;
    std::string message;
    std::optional<Json> data;
};

struct CdpResponse {
    int64_t id = 0;
    std::optional<Json> result;
    std::optional<CdpErrorDetails> error;
};

struct CdpEvent {
    std::string method;
    Json params = Json::object();  // an empty object when the message had none; null stays null
    std::optional<std::string> session_id;
};

using CdpEventPtr = std::shared_ptr<const CdpEvent>;
using CdpEvents = Broadcast<CdpEventPtr>;

// Events kept for a receiver that falls behind.
inline constexpr size_t kEventCapacity = 1024;

class CdpClient {
public:
    // Opens the WebSocket ("ws" or "wss"; no Origin header). With a limit,
    // a connection not open in time fails with a time-out for "connect".
    static boost::asio::awaitable<tl::expected<std::shared_ptr<CdpClient>, CdpError>> connect(
        std::string ws_url, std::optional<double> timeout_secs = std::nullopt);
    ~CdpClient();
    CdpClient(const CdpClient&) = delete;
    CdpClient& operator=(const CdpClient&) = delete;

    // Sends one command and waits for its reply (60 s unless given). A reply
    // with an error fails with the protocol error; a closed connection fails
    // at once. The caller's coroutine resumes on its own executor.
    boost::asio::awaitable<tl::expected<CdpResponse, CdpError>> send_session(
        std::string method, Json params, std::optional<std::string> session_id,
        std::optional<double> timeout_secs = std::nullopt);
    boost::asio::awaitable<tl::expected<CdpResponse, CdpError>> send(std::string method, Json params,
                                                                     std::optional<double> timeout_secs = std::nullopt);

    // "Runtime.evaluate": the reply's result (an empty object when none).
    boost::asio::awaitable<tl::expected<Json, CdpError>> evaluate(std::string expression,
                                                                  std::optional<std::string> session_id,
                                                                  bool return_by_value, bool await_promise);

    // "Page.captureScreenshot" (20 s): the decoded image bytes.
    boost::asio::awaitable<tl::expected<std::string, CdpError>> capture_screenshot(
        std::optional<std::string> session_id, std::string format, std::optional<uint32_t> quality,
        bool capture_beyond_viewport);

    // A receiver of every event published from now on: recv() blocks,
    // pelunox::receive() (core/async.hpp) awaits.
    std::shared_ptr<CdpEvents::Receiver> on_event();

    // True once the connection's reading side has ended.
    bool closed() const;

    // Closes the socket; waiting commands fail and subscribers are told.
    void close();

    const std::string& ws_url() const;

    struct State;

private:
    explicit CdpClient(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Standard Base64 (with "=" padding) to bytes.
tl::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace pelunox::browser_automation::cdp

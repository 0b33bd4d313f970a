#pragma once
// The WebSocket under a DevTools connection, plain or over TLS, behind one
// small interface: open it, read whole messages, queue text messages, shut
// it down. Every call runs on the connection's strand.
//
// Messages queued while a write is under way go out together in the next
// write, one syscall for many commands; reads take whatever the socket has
// and hand out every whole message in it. Pings are answered and a close
// from the server is answered and ends the reading, as RFC 6455 asks.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <tl/expected.hpp>

#include "browser-automation/src/cdp/cdp_error.hpp"
#include "browser-automation/src/cdp/ws_frame.hpp"
#include "browser-automation/src/cdp/ws_url.hpp"

namespace pelunox::browser_automation::cdp {

class Transport {
public:
    // One whole message; `text` tells a text message from a binary one.
    // When the sink answers true, the reader lets the handlers already
    // queued run before it hands out the next message: a receiver that takes
    // one event per turn of the loop keeps pace with a read full of events.
    using MessageSink = std::function<bool(std::string_view body, bool text)>;
    // The tags of the messages a failed write carried.
    using WriteFailure = std::function<void(std::span<const int64_t> tags, boost::system::error_code ec)>;

    virtual ~Transport() = default;
    // Reads until the connection ends (closed, failed, or broke the
    // protocol), handing each message to `sink` in arrival order.
    virtual boost::asio::awaitable<void> read_messages(MessageSink sink) = 0;
    // Queues one text message made of the pieces; it is written at once
    // when no write is under way, else with the next write. `tag` comes back
    // through the failure handler when its write fails.
    virtual void send_text(std::initializer_list<std::string_view> pieces, int64_t tag) = 0;
    virtual void on_write_failure(WriteFailure failure) = 0;
    virtual void shutdown() = 0;
};

// "WebSocket connection failed: " errors carry this detail.
CdpError ws_error(std::string detail);

// Opens the WebSocket (TCP, TLS for "wss" verified against the system's
// roots with the host as server name, then the upgrade without Origin).
// Errors carry the texts the caller shows.
boost::asio::awaitable<tl::expected<std::shared_ptr<Transport>, CdpError>> open_transport(WsUrl url);

}  // namespace pelunox::browser_automation::cdp

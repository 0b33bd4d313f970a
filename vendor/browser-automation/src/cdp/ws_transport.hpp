#pragma once
// The WebSocket under a DevTools connection, plain or over TLS, behind one
// small interface: open it, read whole messages, write text messages, shut
// it down. Every call runs on the connection's I/O thread.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <tl/expected.hpp>

#include "browser-automation/src/cdp/cdp_error.hpp"
#include "browser-automation/src/cdp/ws_url.hpp"

namespace pelunox::browser_automation::cdp {

// Largest incoming message.
inline constexpr size_t kMaxMessageBytes = 64u << 20;

class Transport {
public:
    virtual ~Transport() = default;
    // Reads one whole message into `buffer`; `text` tells its frame type.
    virtual boost::asio::awaitable<boost::system::error_code> read(boost::beast::flat_buffer& buffer, bool& text) = 0;
    // Writes one text message; one write at a time.
    virtual void async_write_text(const std::string& text, std::function<void(boost::system::error_code)> done) = 0;
    virtual void shutdown() = 0;
};

// "WebSocket connection failed: " errors carry this detail.
CdpError ws_error(std::string detail);

// Opens the WebSocket (TCP, TLS for "wss" verified against the system's
// roots with the host as server name, then the upgrade without Origin).
// Errors carry the texts the caller shows.
boost::asio::awaitable<tl::expected<std::unique_ptr<Transport>, CdpError>> open_transport(WsUrl url);

}  // namespace pelunox::browser_automation::cdp

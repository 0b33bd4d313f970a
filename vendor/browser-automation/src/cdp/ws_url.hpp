#pragma once
// The parts of a DevTools WebSocket URL that opening the connection needs.

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace pelunox::browser_automation::cdp {

struct WsUrl {
    bool tls = false;
    std::string host;    // without the brackets of an IPv6 address
    uint16_t port = 0;   // 80 or 443 when the URL names none
    std::string target;  // path and query, "/" at least
    bool bracketed = false;

    // The Host header: the host as written, with its port.
    std::string host_header() const;
};

// Parses a "ws://" or "wss://" URL. The error is the detail text shown after
// "WebSocket connection failed: " ("invalid ws url: ..." or "URL error: ...").
tl::expected<WsUrl, std::string> parse_ws_url(std::string_view url);

}  // namespace pelunox::browser_automation::cdp

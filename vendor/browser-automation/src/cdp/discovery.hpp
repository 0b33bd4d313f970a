#pragma once
// Asking a browser's HTTP endpoint ("/json/version") for its DevTools
// WebSocket URL. A request takes at most 3 seconds; resolve_debugger_url
// runs it on the blocking pool, the _blocking forms hold their thread (call
// them from a blocking worker, never from an I/O thread).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "browser-automation/src/cdp/cdp_error.hpp"

namespace pelunox::browser_automation::cdp {

// The User-Agent of every discovery request.
std::string discovery_user_agent();

// The request URL for a caller's address: "/json/version" appended unless
// the address already names a "/json" path ("json/version" after a "/").
std::string discovery_url(std::string_view address);

// The WebSocket URL exactly as the browser reports it; the caller resumes
// on its own executor.
boost::asio::awaitable<tl::expected<std::string, CdpError>> resolve_debugger_url(std::string address);
tl::expected<std::string, CdpError> resolve_debugger_url_blocking(std::string_view address);

// For an endpoint found through a profile's port file: the browser's answer
// is used only when it is a ws:// URL on 127.0.0.1, localhost or [::1] with
// that port, so whatever listens on the port cannot send the client
// elsewhere.
tl::expected<std::string, CdpError> resolve_loopback_debugger_url(uint16_t port);

// True when the answer is a ws:// URL on a loopback host with this port.
bool is_loopback_ws_url(std::string_view url, uint16_t port);

// Whether something accepts TCP connections on 127.0.0.1:port (a refused
// connection is the only "no"; anything else counts as listening).
bool loopback_port_listening(uint16_t port);

}  // namespace pelunox::browser_automation::cdp

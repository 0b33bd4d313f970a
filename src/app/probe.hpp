#pragma once
// The liveness protocol between processes, spoken over plain blocking
// sockets and read with the HTTP reader: a manager is alive when the body of
// its answer to GET /api/health contains "manager" in double quotes; it is
// asked to stop with POST /api/shutdown.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelunox::app {

// Connects (0.8 s at most), sends the health request and reads the answer
// (0.8 s read and write time-outs).
bool is_manager_up_on(std::string_view host, std::uint16_t port);
// At the probe host of the lock's hostname ("127.0.0.1" without a lock).
bool is_manager_up(std::uint16_t port);

// Sends the shutdown request and reads the answer (1.5 s read time-out),
// which is not used. The request carries the user's credential (and with
// PELUNOX_SERVER_PASSWORD set the password).
void post_shutdown_on(std::string_view host, std::uint16_t port);

// A one-time link that opens the interface of the manager on host:port with
// the user's credential (asked of it with the credential); nothing when it
// cannot be had.
std::optional<std::string> request_open_link(std::string_view host, std::uint16_t port);

// A key of a page's own for the manager on host:port (what a one-time link
// of its turns into), for a page that sends it as a header (the desktop
// window's); nothing when it cannot be had.
std::optional<std::string> request_page_key(std::string_view host, std::uint16_t port);

// The whole raw answer to one request, as it came up to the end of the
// stream or the read time-out ("" when nothing came).
std::string raw_exchange(std::string_view host, std::uint16_t port, const std::string& request, int read_timeout_ms);

}  // namespace pelunox::app

#pragma once
// The machine's network interfaces, as the server announcement needs them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::platform {

// True for the wildcard hosts "0.0.0.0" and "::" (blanks around and
// brackets allowed: " [::] ").
bool is_wildcard(std::string_view host);

// Every IPv4 and IPv6 address of every interface (loopback and link-local
// included), IPv4 first, each family in ascending byte order, no address
// twice. Empty when the system cannot tell.
std::vector<std::string> interface_ips();

// "http://IP:PORT" (IPv6 in brackets, without a zone) for every address that
// is not loopback.
std::vector<std::string> http_urls(std::uint16_t port);

// True when the host names only this machine (127.0.0.0/8, ::1, localhost).
bool is_loopback(std::string_view host);

}  // namespace pelunox::platform

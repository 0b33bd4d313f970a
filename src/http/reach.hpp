#pragma once
// Which peers a client that acts for the model (its web tools) may connect
// to. The check is made on the address of each connection as it is opened
// (every redirect hop, after the name was resolved), so a name that
// resolves to a public address for one look-up and to a private one for
// the next cannot get past it.
//
// Not public: loopback, link-local, private (RFC 1918, unique local),
// shared (100.64/10), unspecified, multicast, reserved and documentation
// ranges, and IPv6 forms that carry such an IPv4 address (mapped, NAT64,
// 6to4).

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace pelunox::http {

// Sent with every request of such a client; this system's own API refuses
// any request that carries it, so the model cannot reach it even where
// private addresses are allowed.
inline constexpr std::string_view kModelFetchHeader = "x-pelunox-model-fetch";

struct ModelReach {
    // Loopback, link-local and private addresses may be reached too.
    bool private_addresses = false;
};

// Whether the address is public (false for a family other than IPv4/IPv6).
bool is_public_address(const sockaddr* address);
// The address as text ("127.0.0.1", "::1"); empty for another family.
std::string address_text(const sockaddr* address);

}  // namespace pelunox::http

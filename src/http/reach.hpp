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

#include <cstdint>
#include <optional>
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

// The process's setting for the model's web and browser tools and the
// workflows' page fetch: whether private addresses may be reached. Off
// unless the environment variable PELUNOX_WEB_FETCH_PRIVATE is "1" when
// first asked; the switch changes it for the whole process.
bool private_addresses_allowed();
void allow_private_addresses(bool allowed);
// The setting as a reach.
ModelReach model_reach();

// A port this process serves its own API on, known for as long as the
// object lives (copies are not made).
class OwnPort {
public:
    explicit OwnPort(std::uint16_t port);
    ~OwnPort();
    OwnPort(const OwnPort&) = delete;
    OwnPort& operator=(const OwnPort&) = delete;

private:
    std::uint16_t port_;
};

// Whether the address with its port reaches this process's own API: the
// port is one of the OwnPort ones and the address is this machine's
// (loopback, unspecified, or an address of one of its interfaces).
bool is_own_address(const sockaddr* address);

// Why the model may not open `url`, or none when it may. Only the network
// schemes (http, https, ws, wss, ftp) are checked. The host is read as a
// browser reads it (user information dropped, a backslash ends the
// authority, percent-escapes decoded, IPv4 in decimal, octal or hex
// parts) and resolved; every address it resolves to must pass: none may be
// this process's own API, and none may be private unless `reach` allows
// it ("localhost" and names under it are this machine). A name that does
// not resolve passes, as it leads nowhere. Blocks for the name look-up.
std::optional<std::string> url_refusal(std::string_view url, ModelReach reach);

}  // namespace pelunox::http

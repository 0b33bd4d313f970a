#pragma once
// Which peers a client that acts for the model (its web tools) may connect
// to. The check is made on the address of each connection as it is opened
// (every redirect hop, after the name was resolved), so a name that
// resolves to a public address for one look-up and to a private one for
// the next cannot get past it.
//
// Never reached, whatever the setting: this process's own API (its ports
// on any address of this machine) and the link-local metadata services of
// cloud machines (169.254.0.0/16, fd00:ec2::254), also in the IPv6 forms
// that carry such an IPv4 address. Reached only while the guard's setting
// allows it (on unless the user turned it off): loopback, private
// (RFC 1918, unique local), shared (100.64/10), unspecified, multicast,
// reserved and documentation ranges, and IPv6 forms that carry such an
// IPv4 address (mapped, NAT64, 6to4).

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelunox::http {

// Sent with every request of such a client; this system's own API refuses
// any request that carries it, so the model cannot reach it even from a
// process that does not know the API's ports.
inline constexpr std::string_view kModelFetchHeader = "x-pelunox-model-fetch";

// The guard's setting that names the switch, as refusals quote it.
inline constexpr std::string_view kPrivateNetworkSetting = "allow_private_network";

struct ModelReach {
    // Loopback and private addresses may be reached too.
    bool private_addresses = false;
};

// Whether the address is public (false for a family other than IPv4/IPv6).
bool is_public_address(const sockaddr* address);
// The address as text ("127.0.0.1", "::1"); empty for another family.
std::string address_text(const sockaddr* address);

// Whether the address is a link-local metadata service's (169.254.0.0/16,
// fd00:ec2::254, and the IPv6 forms that carry a 169.254 address).
bool is_metadata_address(const sockaddr* address);

// The process's setting for the model's web and browser tools and the
// workflows' page fetch: whether loopback and private addresses may be
// reached. On until the guard's setting (kPrivateNetworkSetting) turns it
// off; the switch changes it for the whole process.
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

// The ports this process serves its own API on now, each once, ascending.
std::vector<std::uint16_t> own_api_ports();

// Whether the address with its port reaches this process's own API: the
// port is one of the OwnPort ones and the address is this machine's
// (loopback, unspecified, or an address of one of its interfaces).
bool is_own_address(const sockaddr* address);

// Why the model may not connect to `address` (with its port), or none
// when it may: the check every connection of a model's client passes.
std::optional<std::string> connection_refusal(const sockaddr* address, ModelReach reach);

// Why the model may not open `url`, or none when it may. Only the network
// schemes (http, https, ws, wss, ftp) are checked. The host is read as a
// browser reads it (user information dropped, a backslash ends the
// authority, percent-escapes decoded, IPv4 in decimal, octal or hex
// parts) and resolved; every address it resolves to must pass: none may be
// this process's own API or a metadata service, and none may be private
// unless `reach` allows it ("localhost" and names under it are this
// machine). A name that does
// not resolve passes, as it leads nowhere. Where libcurl (the HTTP engine,
// and programs built on it such as git) reads another host or port from
// the URL than a browser does ("http://a.example\\@127.0.0.1/"), that peer
// must pass too. Blocks for the name look-up.
std::optional<std::string> url_refusal(std::string_view url, ModelReach reach);

}  // namespace pelunox::http

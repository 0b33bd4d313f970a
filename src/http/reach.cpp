#include "http/reach.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "http/curl_api.hpp"
#include "url/url.hpp"

namespace pelunox::http {

namespace {

bool in_v4(std::uint32_t a, std::uint32_t net, int bits)
{
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (a & mask) == (net & mask);
}

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

bool public_v4(std::uint32_t a)
{
    struct Net {
        std::uint32_t net;
        int bits;
    };
    static constexpr Net kNotPublic[] = {
        {v4(0, 0, 0, 0), 8},       {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10}, {v4(127, 0, 0, 0), 8},
        {v4(169, 254, 0, 0), 16},  {v4(172, 16, 0, 0), 12},  {v4(192, 0, 0, 0), 24},  {v4(192, 0, 2, 0), 24},
        {v4(192, 88, 99, 0), 24},  {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15}, {v4(198, 51, 100, 0), 24},
        {v4(203, 0, 113, 0), 24},  {v4(224, 0, 0, 0), 4},    {v4(240, 0, 0, 0), 4},
    };
    for (const auto& n : kNotPublic)
        if (in_v4(a, n.net, n.bits))
            return false;
    return true;
}

std::uint32_t v4_at(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

// The IPv4 address an IPv6 form carries: mapped (::ffff:a.b.c.d), NAT64
// (64:ff9b::a.b.c.d) or 6to4 (2002:aabb:ccdd::).
std::optional<std::uint32_t> carried_v4(const unsigned char* b)
{
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr unsigned char kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kNat64, 12) == 0)
        return v4_at(b + 12);
    if (b[0] == 0x20 && b[1] == 0x02)
        return v4_at(b + 2);
    return std::nullopt;
}

bool public_v6(const unsigned char* b)
{
    if (auto carried = carried_v4(b))
        return public_v4(*carried);
    // Only global unicast (2000::/3) is public, less its special blocks.
    if ((b[0] & 0xe0) != 0x20)
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8)  // documentation
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02)  // protocol assignments (Teredo, ...)
        return false;
    return true;
}

bool metadata_v4(std::uint32_t a) { return in_v4(a, v4(169, 254, 0, 0), 16); }

bool metadata_v6(const unsigned char* b)
{
    static constexpr unsigned char kAws[16] = {0xfd, 0, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
    if (std::memcmp(b, kAws, 16) == 0)
        return true;
    auto carried = carried_v4(b);
    return carried && metadata_v4(*carried);
}

// The answer of `of_v4` or `of_v6` for the address; false for another
// family.
bool by_family(const sockaddr* address, bool (*of_v4)(std::uint32_t), bool (*of_v6)(const unsigned char*))
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return of_v4(ntohl(in.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in{};
        std::memcpy(&in, address, sizeof in);
        return of_v6(in.sin6_addr.s6_addr);
    }
    return false;
}

}  // namespace

bool is_public_address(const sockaddr* address) { return by_family(address, public_v4, public_v6); }

bool is_metadata_address(const sockaddr* address) { return by_family(address, metadata_v4, metadata_v6); }

std::string address_text(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    } else if (address && address->sa_family == AF_INET6) {
        sockaddr_in6 in{};
        std::memcpy(&in, address, sizeof in);
        inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
    }
    return text;
}

namespace {

std::atomic<bool>& private_switch()
{
    // A switch of the whole process: on until the guard's setting says
    // otherwise.
    static std::atomic<bool> allowed{true};
    return allowed;
}

std::mutex& own_mutex()
{
    static std::mutex mu;
    return mu;
}

std::multiset<std::uint16_t>& own_ports()
{
    // The ports this process serves on, whichever manager opened them.
    static std::multiset<std::uint16_t> ports;
    return ports;
}

std::uint16_t port_of(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return ntohs(in.sin_port);
    }
    sockaddr_in6 in{};
    std::memcpy(&in, address, sizeof in);
    return ntohs(in.sin6_port);
}

// Loopback or unspecified: a connection to it stays on this machine.
bool local_v4(std::uint32_t a) { return in_v4(a, v4(127, 0, 0, 0), 8) || in_v4(a, v4(0, 0, 0, 0), 8); }

bool same_host(const sockaddr* a, const sockaddr* b)
{
    if (a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET) {
        sockaddr_in x{}, y{};
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    sockaddr_in6 x{}, y{};
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

bool on_this_machine(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        if (local_v4(ntohl(in.sin_addr.s_addr)))
            return true;
    } else {
        sockaddr_in6 in{};
        std::memcpy(&in, address, sizeof in);
        const unsigned char* b = in.sin6_addr.s6_addr;
        static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (IN6_IS_ADDR_LOOPBACK(&in.sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&in.sin6_addr))
            return true;
        if (std::memcmp(b, kMapped, 12) == 0) {
            // The IPv4 address it carries decides, an interface's included.
            sockaddr_in v4in{};
            v4in.sin_family = AF_INET;
            std::memcpy(&v4in.sin_addr, b + 12, 4);
            return on_this_machine(reinterpret_cast<const sockaddr*>(&v4in));
        }
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next)
        found = i->ifa_addr && same_host(i->ifa_addr, address);
    freeifaddrs(list);
    return found;
}

// ---- the host of a URL, as a browser reads it ----

struct UrlHost {
    std::string host;  // lower-cased; IPv4 dotted; IPv6 without its brackets
    bool bracketed = false;
    std::uint16_t port = 0;
};

enum class Parsed { not_network, network, invalid };

// The scheme and, for a network scheme, the host and port, as the URL
// reader (the one the HTTP client's requests are built from) reads them.
Parsed parse_url(std::string_view raw, UrlHost& out)
{
    auto scheme = url::scheme_of(raw);
    if (!scheme || !url::default_port(*scheme))
        return Parsed::not_network;
    auto u = url::parse(raw);
    if (!u || u->host.empty())
        return Parsed::invalid;
    out.bracketed = u->host_kind == url::HostKind::ipv6;
    out.host = u->host_name();
    out.port = u->effective_port();
    return Parsed::network;
}

sockaddr_storage v4_socket(std::uint32_t address, std::uint16_t port)
{
    sockaddr_storage ss{};
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(address);
    in->sin_port = htons(port);
    return ss;
}

// The address of a host that is an IP literal (IPv4 in its dotted form),
// with the port set; none for a name, and `invalid` set for an IPv6
// literal that is none.
std::optional<sockaddr_storage> literal_address(const UrlHost& u, bool& invalid)
{
    invalid = false;
    if (u.bracketed) {
        sockaddr_storage ss{};
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(u.port);
        if (inet_pton(AF_INET6, u.host.c_str(), &in6->sin6_addr) != 1) {
            invalid = true;
            return std::nullopt;
        }
        return ss;
    }
    in_addr v4address{};
    if (inet_pton(AF_INET, u.host.c_str(), &v4address) == 1)
        return v4_socket(ntohl(v4address.s_addr), u.port);
    return std::nullopt;
}

// Every address the host stands for, with the port set; none when it
// cannot be resolved.
std::vector<sockaddr_storage> addresses_of(const UrlHost& u, bool& invalid)
{
    std::vector<sockaddr_storage> out;
    if (auto literal = literal_address(u, invalid)) {
        out.push_back(*literal);
        return out;
    }
    if (invalid)
        return out;
    // Browsers take "localhost" and every name under it for this machine.
    std::string_view name = u.host;
    if (name.ends_with('.'))
        name.remove_suffix(1);
    if (name == "localhost" || name.ends_with(".localhost")) {
        out.push_back(v4_socket(v4(127, 0, 0, 1), u.port));
        sockaddr_storage ss{};
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(u.port);
        out.push_back(ss);
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
#ifdef AI_IDN
    hints.ai_flags = AI_IDN;
#endif
    addrinfo* found = nullptr;
    if (getaddrinfo(u.host.c_str(), nullptr, &hints, &found) != 0)
        return out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        sockaddr_storage ss{};
        std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
        if (a->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(u.port);
        else
            reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(u.port);
        out.push_back(ss);
    }
    freeaddrinfo(found);
    return out;
}

// Where libcurl connects for `url`, when it takes it with a network
// scheme: its host (lower-cased, IPv6 without brackets or zone) and port.
std::optional<UrlHost> engine_reading(std::string_view url)
{
    const auto held = detail::hold_curl();
    if (!held)
        return std::nullopt;
    const detail::CurlApi& c = detail::curl();
    CURLU* h = c.url();
    if (!h)
        return std::nullopt;
    std::optional<UrlHost> out;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    std::string text(url);
    if (c.url_set(h, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        c.url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && url::default_port(ascii_lower(scheme)) &&
        c.url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        c.url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        UrlHost u;
        std::string_view name = host;
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
            name = name.substr(1, name.size() - 2);
            name = name.substr(0, name.find('%'));
            u.bracketed = true;
        }
        u.host = ascii_lower(name);
        // Its IPv4 forms ("0x7f.1") and escapes read as the URL reader reads them.
        if (!u.bracketed)
            if (auto canonical = url::parse_host(u.host, true))
                u.host = std::move(*canonical);
        u.port = static_cast<std::uint16_t>(std::strtoul(port, nullptr, 10));
        out = std::move(u);
    }
    c.free(scheme);
    c.free(host);
    c.free(port);
    c.url_cleanup(h);
    return out;
}

// Why the model may not reach the host: "not valid", this manager's own
// address (named first, whichever of the name's addresses it is), or the
// first address that connection_refusal refuses.
std::optional<std::string> host_refusal(const UrlHost& u, ModelReach reach)
{
    bool invalid = false;
    std::vector<sockaddr_storage> addresses = addresses_of(u, invalid);
    if (invalid)
        return std::string("it is not a valid web address");
    // A name that does not resolve leads nowhere: the engine's own look-up
    // fails as well.
    for (const auto& ss : addresses)
        if (is_own_address(reinterpret_cast<const sockaddr*>(&ss)))
            return connection_refusal(reinterpret_cast<const sockaddr*>(&ss), reach);
    for (const auto& ss : addresses)
        if (auto refused = connection_refusal(reinterpret_cast<const sockaddr*>(&ss), reach))
            return refused;
    return std::nullopt;
}

}  // namespace

bool private_addresses_allowed() { return private_switch().load(); }
void allow_private_addresses(bool allowed) { private_switch().store(allowed); }
ModelReach model_reach() { return ModelReach{.private_addresses = private_addresses_allowed()}; }

OwnPort::OwnPort(std::uint16_t port) : port_(port)
{
    std::lock_guard lock(own_mutex());
    own_ports().insert(port_);
}

OwnPort::~OwnPort()
{
    std::lock_guard lock(own_mutex());
    if (auto it = own_ports().find(port_); it != own_ports().end())
        own_ports().erase(it);
}

std::vector<std::uint16_t> own_api_ports()
{
    std::lock_guard lock(own_mutex());
    std::set<std::uint16_t> once(own_ports().begin(), own_ports().end());
    return {once.begin(), once.end()};
}

bool is_own_address(const sockaddr* address)
{
    if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
        return false;
    {
        std::lock_guard lock(own_mutex());
        if (!own_ports().contains(port_of(address)))
            return false;
    }
    return on_this_machine(address);
}

std::optional<std::string> connection_refusal(const sockaddr* address, ModelReach reach)
{
    std::string text = address_text(address);
    if (is_own_address(address))
        return fmt::format("{}:{} is this manager's own address, which the model's tools never reach",
                           address->sa_family == AF_INET6 ? "[" + text + "]" : text, port_of(address));
    if (is_metadata_address(address))
        return fmt::format("{} is a link-local address (where cloud machines answer with their credentials), "
                           "which the model's tools never reach",
                           text);
    if (!reach.private_addresses && !is_public_address(address))
        return fmt::format("{} is an address on this machine or a private network, which may not be reached from "
                           "here while the guard's setting {} is off (Settings \u2192 Guard)",
                           text, kPrivateNetworkSetting);
    return std::nullopt;
}

std::optional<std::string> url_refusal(std::string_view url, ModelReach reach)
{
    UrlHost u;
    switch (parse_url(url, u)) {
    case Parsed::not_network:
        return std::nullopt;
    case Parsed::invalid:
        return std::string("it is not a valid web address");
    case Parsed::network:
        break;
    }
    if (auto refused = host_refusal(u, reach))
        return refused;
    // The engine, and programs built on it, may read another peer from a
    // crafted spelling: it must pass as well.
    if (auto engine = engine_reading(url); engine && (engine->host != u.host || engine->port != u.port))
        return host_refusal(*engine, reach);
    return std::nullopt;
}

}  // namespace pelunox::http

/*
 * Lists the addresses of this machine's interfaces and tells wildcard and loopback hosts from
 * others. Each listing takes a fresh snapshot through collect, which interface_ips and http_urls
 * turn into text. The two host checks work on the text alone, with no name lookup, once strip has
 * cleaned it.
 */
#include "platform/netif.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace pelunox::platform {

namespace {
// Whitespace goes before brackets, so " [::1] " gives "::1". The result is a view into the
// caller's characters and lives no longer than they do.
std::string_view strip(std::string_view h)
{
    while (!h.empty() && std::isspace(static_cast<unsigned char>(h.front())))
        h.remove_prefix(1);
    while (!h.empty() && std::isspace(static_cast<unsigned char>(h.back())))
        h.remove_suffix(1);
    while (!h.empty() && h.front() == '[')
        h.remove_prefix(1);
    while (!h.empty() && h.back() == ']')
        h.remove_suffix(1);
    return h;
}

struct Addr {
    int family;
    // An IPv4 address fills the first 4 bytes and the rest stay zero, so comparing all 16 is right
    // for both families.
    std::array<unsigned char, 16> bytes{};
    bool operator<(const Addr& o) const
    {
        if (family != o.family)
            return family == AF_INET;  // IPv4 first
        return bytes < o.bytes;
    }
    bool operator==(const Addr& o) const { return family == o.family && bytes == o.bytes; }
};

std::vector<Addr> collect()
{
    std::vector<Addr> out;
    ifaddrs* list = nullptr;
    // A failure gives an empty list, the same as having no addresses.
    if (::getifaddrs(&list) != 0)
        return out;
    for (auto* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        Addr a{i->ifa_addr->sa_family};
        if (a.family == AF_INET) {
            auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            std::memcpy(a.bytes.data(), &sin->sin_addr, 4);
        } else if (a.family == AF_INET6) {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
            std::memcpy(a.bytes.data(), &sin6->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(a);
    }
    ::freeifaddrs(list);
    std::sort(out.begin(), out.end());
    // unique drops only neighbours that are equal, so it relies on the sort before it.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string text_of(const Addr& a)
{
    char buf[INET6_ADDRSTRLEN] = {0};
    ::inet_ntop(a.family, a.bytes.data(), buf, sizeof buf);
    return buf;
}
}  // namespace

bool is_wildcard(std::string_view host)
{
    auto h = strip(host);
    return h == "0.0.0.0" || h == "::";
}

std::vector<std::string> interface_ips()
{
    std::vector<std::string> out;
    for (const auto& a : collect())
        out.push_back(text_of(a));
    return out;
}

std::vector<std::string> http_urls(std::uint16_t port)
{
    std::vector<std::string> out;
    for (const auto& a : collect()) {
        if (a.family == AF_INET && a.bytes[0] == 127)
            continue;
        static const std::array<unsigned char, 16> loop6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (a.family == AF_INET6 && a.bytes == loop6)
            continue;
        if (a.family == AF_INET)
            out.push_back(fmt::format("http://{}:{}", text_of(a), port));
        else
            out.push_back(fmt::format("http://[{}]:{}", text_of(a), port));
    }
    return out;
}

bool is_loopback(std::string_view host)
{
    auto h = strip(host);
    if (h == "localhost")
        return true;
    // inet_pton needs a terminating null, which a view does not promise.
    std::string t(h);
    in_addr v4{};
    if (::inet_pton(AF_INET, t.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, t.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace pelunox::platform

// Who listens on a port, whatever else the machine's socket tables hold,
// and whether the manager's listener could bind it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ports.hpp"

namespace pelunox::platform {
namespace {

// A descriptor closed with its holder.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A TCP listener on the address (IPv6 ones only for IPv6); port 0 takes any.
Fd listen_on(int family, const char* address, std::uint16_t port = 0)
{
    Fd s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage st{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&st);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a->sin_addr);
        len = sizeof *a;
    } else {
        ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto* a = reinterpret_cast<sockaddr_in6*>(&st);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address, &a->sin6_addr);
        len = sizeof *a;
    }
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&st), len) != 0 || ::listen(s.fd, 4096) != 0)
        return Fd(-1);
    return s;
}

std::uint16_t port_of(const Fd& s)
{
    sockaddr_storage st{};
    socklen_t len = sizeof st;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&st), &len);
    return ntohs(st.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&st)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&st)->sin6_port);
}

// `pairs` established loopback connections to a listener of their own:
// twice as many lines in the machine's socket tables.
std::vector<Fd> crowd(int pairs)
{
    std::vector<Fd> held;
    held.push_back(listen_on(AF_INET, "127.0.0.1"));
    const std::uint16_t port = port_of(held.front());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < pairs; ++i) {
        Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            break;
        Fd a(::accept4(held.front().fd, nullptr, nullptr, SOCK_CLOEXEC));
        held.push_back(std::move(c));
        held.push_back(std::move(a));
    }
    return held;
}

bool held_by_us(std::uint16_t port)
{
    auto holders = port_holders(port);
    return std::any_of(holders.begin(), holders.end(), [](const PortHolder& h) { return h.pid == ::getpid(); });
}

TEST(PortHolders, TheListenerIsFoundAmongThousandsOfConnections)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 20000);
    ::setrlimit(RLIMIT_NOFILE, &files);
    auto connections = crowd(static_cast<int>(std::min<rlim_t>(files.rlim_cur / 2 - 100, 4000)));
    ASSERT_GT(connections.size(), 1000u);

    auto v4 = listen_on(AF_INET, "127.0.0.1");
    ASSERT_GE(v4.fd, 0);
    auto v6 = listen_on(AF_INET6, "::1");
    struct Case {
        const char* what;
        std::uint16_t port;
        bool listened;
    };
    std::vector<Case> cases{{"an IPv4 listener of ours", port_of(v4), true},
                            {"the crowd's listener", port_of(connections.front()), true}};
    if (v6.fd >= 0)
        cases.push_back({"an IPv6 listener of ours", port_of(v6), true});
    // A port nothing listens on, though connections to it may be open: the
    // crowd's client ends are on ports of their own that nobody listens on.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(connections[1].fd, reinterpret_cast<sockaddr*>(&local), &len);
    cases.push_back({"a connection's own port", ntohs(local.sin_port), false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(held_by_us(c.port), c.listened);
        EXPECT_EQ(listener_belongs_to(c.port, ::getpid()), true);
    }
}

TEST(PortIsFreeOn, AnAddressIsFreeOnlyWhereNoListenerWouldClash)
{
    auto v4 = listen_on(AF_INET, "127.0.0.1");
    ASSERT_GE(v4.fd, 0);
    const std::uint16_t taken = port_of(v4);
    // A port whose listener is gone while a connection to it waits out its
    // close (the end that closed first keeps TIME_WAIT): free to a server.
    std::uint16_t closed = 0;
    {
        auto gone = listen_on(AF_INET, "127.0.0.1");
        closed = port_of(gone);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(closed);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        Fd a(::accept4(gone.fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
    auto any = listen_on(AF_INET, "0.0.0.0");
    ASSERT_GE(any.fd, 0);
    const std::uint16_t wildcard = port_of(any);
    struct Case {
        const char* host;
        std::uint16_t port;
        bool free;
    };
    const Case cases[] = {
        {"127.0.0.1", taken, false},    {"0.0.0.0", taken, false},         {"::", taken, false},
        {"127.0.0.1", wildcard, false}, {"[::1]", closed, true},           {"127.0.0.1", closed, true},
        {"localhost", closed, false},   {"not an address", closed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        EXPECT_EQ(port_is_free_on(c.host, c.port), c.free);
    }
    // Asking binds nothing that stays.
    EXPECT_TRUE(port_is_free_on("127.0.0.1", closed));
    EXPECT_TRUE(port_is_free(closed));
}

}  // namespace
}  // namespace pelunox::platform

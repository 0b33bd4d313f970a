#include "platform/ports.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace pelunox::platform {

namespace {

// A loopback TCP socket bound to the port; -1 with errno set on failure.
int bind_loopback(uint16_t port, uint16_t* bound)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // As servers do: connections of an earlier holder waiting out their
    // close do not keep a new listener off the port.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (bound) {
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        *bound = ntohs(addr.sin_port);
    }
    return fd;
}

}  // namespace

bool port_is_free(uint16_t port)
{
    int fd = bind_loopback(port, nullptr);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool port_is_free_on(const std::string& host, uint16_t port)
{
    // "[::1]" names an address in brackets, as on the command line.
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, name.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, name.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return false;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // As the manager's listener is bound: connections of an earlier holder
    // waiting out their close do not count, and [::] takes IPv4 too.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (storage.ss_family == AF_INET6) {
        int zero = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

namespace {

// The lowest port the system hands out for outgoing connections.
int ephemeral_low()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    if (in >> low >> high && low > 1024 && low <= 65535)
        return low;
    return 32768;
}

constexpr int kServicePorts = 1024;

}  // namespace

PortRange service_ports()
{
    // Below the ephemeral range, as every pick here: between the check and
    // the service's own bind, an outgoing connection cannot take the port.
    const int last = ephemeral_low() - 1;
    return {static_cast<std::uint16_t>(last - kServicePorts + 1), static_cast<std::uint16_t>(last)};
}

Result<uint16_t> find_free_service_port()
{
    const PortRange block = service_ports();
    static thread_local std::mt19937 pick{std::random_device{}()};
    const int count = block.last - block.first + 1;
    // From a random start through the whole block, so that a nearly full
    // block still yields its free ports.
    const int start = std::uniform_int_distribution<int>(0, count - 1)(pick);
    for (int i = 0; i < count; ++i) {
        const auto candidate = static_cast<uint16_t>(block.first + (start + i) % count);
        if (port_is_free(candidate))
            return candidate;
    }
    return fail(fmt::format("no free port among the manager's own ({} to {})", block.first, block.last));
}

Result<uint16_t> find_free_port()
{
    // Below the ephemeral range: between this check and the child's own
    // bind, an outgoing connection of this process (or any other) cannot
    // take the port, since those draw their local ports from that range;
    // and below the services' block.
    const int high = service_ports().first - 1;
    const int low = std::max(1025, high - 12000);
    static thread_local std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> range(low, high);
    for (int attempt = 0; low < high && attempt < 100; ++attempt) {
        const auto candidate = static_cast<uint16_t>(range(pick));
        if (port_is_free(candidate))
            return candidate;
    }
    uint16_t port = 0;
    int fd = bind_loopback(0, &port);
    if (fd < 0)
        return fail(std::strerror(errno));
    ::close(fd);
    return port;
}

namespace {

// The socket inodes listening on the port, from the kernel's TCP tables
// as text: every socket of the machine is a line there (25,000 lines took
// 50 ms), so this is only where the kernel's socket diagnostics answer
// nothing.
std::set<std::string> listening_inodes_from_tables(uint16_t port)
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos)
                continue;
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
                inodes.insert(inode);
        }
    }
    return inodes;
}

// The listening TCP sockets of one address family on the port, from the
// kernel's socket diagnostics (netlink): asked for listeners only, the
// kernel walks its table of listeners alone, whatever the number of
// connections. False when the kernel gave no answer.
bool add_listeners_of_family(int fd, int family, uint16_t port, std::set<std::string>& inodes)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = static_cast<std::uint8_t>(family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return false;
    alignas(nlmsghdr) char buffer[16384];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        auto left = static_cast<unsigned>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (ntohs(socket->id.idiag_sport) == port)
                inodes.insert(std::to_string(socket->idiag_inode));
        }
    }
}

// The socket inodes listening on the port from the socket diagnostics;
// nothing when they cannot be asked (a kernel without them, a sandbox
// without netlink).
std::optional<std::set<std::string>> listening_inodes_from_diagnostics(uint16_t port)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    std::set<std::string> inodes;
    bool answered = add_listeners_of_family(fd, AF_INET, port, inodes);
    // A system without IPv6 has no such table to ask.
    if (answered && !add_listeners_of_family(fd, AF_INET6, port, inodes))
        answered = !std::filesystem::exists("/proc/net/tcp6");
    ::close(fd);
    if (!answered)
        return std::nullopt;
    return inodes;
}

// The socket inodes listening on the port (any address).
std::set<std::string> listening_inodes(uint16_t port)
{
    if (auto asked = listening_inodes_from_diagnostics(port))
        return std::move(*asked);
    return listening_inodes_from_tables(port);
}

// The process and its descendants, from the kernel's lists of children.
std::vector<int> process_family(int pid)
{
    std::vector<int> family{pid};
    for (size_t i = 0; i < family.size() && family.size() < 4096; ++i) {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(
                 std::filesystem::path("/proc") / std::to_string(family[i]) / "task", ec)) {
            std::ifstream children(task.path() / "children");
            int child = 0;
            while (children >> child)
                family.push_back(child);
        }
    }
    return family;
}

}  // namespace

bool listener_belongs_to(uint16_t port, int pid)
{
    auto inodes = listening_inodes(port);
    if (inodes.empty())
        return true;
    for (int member : process_family(pid)) {
        std::error_code ec;
        for (const auto& fd :
             std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(member) / "fd", ec)) {
            auto target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (target.size() > 9 && target.starts_with("socket:[") &&
                inodes.contains(target.substr(8, target.size() - 9)))
                return true;
        }
    }
    return false;
}

std::vector<PortHolder> port_holders(uint16_t port)
{
    std::vector<PortHolder> out;
    auto inodes = listening_inodes(port);
    if (inodes.empty())
        return out;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::error_code each;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", each)) {
            std::error_code link;
            auto target = std::filesystem::read_symlink(fd.path(), link).string();
            if (target.size() > 9 && target.starts_with("socket:[") &&
                inodes.contains(target.substr(8, target.size() - 9))) {
                std::error_code exe;
                out.push_back({std::stoi(name), std::filesystem::read_symlink(proc.path() / "exe", exe).string()});
                break;
            }
        }
    }
    return out;
}

}  // namespace pelunox::platform

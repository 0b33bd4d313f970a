#include "platform/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// The socket inodes listening on the port, from the kernel's TCP tables.
std::set<std::string> listening_inodes(uint16_t port)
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

#include "platform/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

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

}  // namespace

Result<uint16_t> find_free_port()
{
    // Below the ephemeral range: between this check and the child's own
    // bind, an outgoing connection of this process (or any other) cannot
    // take the port, since those draw their local ports from that range.
    const int high = ephemeral_low() - 1;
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

}  // namespace pelunox::platform

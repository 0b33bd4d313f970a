#include "support/ports.hpp"

#include <algorithm>
#include <fstream>

namespace pelunox::test {

std::uint16_t free_port()
{
    // Below the block the manager's own services take their ports from (the
    // 1,024 ports under the system's ephemeral range, platform/ports.hpp):
    // a test's peer there could take a port a manager of another test is
    // handing to a plugin, and a test that needs a port outside the block
    // would get one inside it.
    constexpr int kLowest = 20000;
    int ephemeral_low = 32768;
    std::ifstream range_file("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(range_file >> ephemeral_low) || ephemeral_low > 65535)
        ephemeral_low = 32768;
    const int kHighest = std::max(kLowest + 1000, ephemeral_low - 1024 - 1);
    static thread_local std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> range(kLowest, kHighest);
    int last_error = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            throw std::runtime_error(std::string("free_port: socket: ") + std::strerror(errno));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto port = static_cast<std::uint16_t>(range(pick));
        addr.sin_port = htons(port);
        bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        last_error = errno;
        ::close(fd);
        // A manager takes [::1] on its port too: a port another program
        // holds there is not free for one (a machine without IPv6 has none).
        if (bound) {
            int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0);
            if (fd6 >= 0) {
                int one = 1;
                ::setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
                sockaddr_in6 addr6{};
                addr6.sin6_family = AF_INET6;
                addr6.sin6_addr = in6addr_loopback;
                addr6.sin6_port = htons(port);
                bound = ::bind(fd6, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) == 0 || errno != EADDRINUSE;
                last_error = errno;
                ::close(fd6);
            }
        }
        if (bound)
            return port;
    }
    throw std::runtime_error(std::string("free_port: no free port in its range: ") + std::strerror(last_error));
}

}  // namespace pelunox::test

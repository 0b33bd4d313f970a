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
        if (bound)
            return port;
    }
    throw std::runtime_error(std::string("free_port: no free port in its range: ") + std::strerror(last_error));
}

}  // namespace pelunox::test

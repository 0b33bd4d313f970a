#include "support/ports.hpp"

namespace pelunox::test {

std::uint16_t free_port()
{
    constexpr int kLowest = 20000;
    constexpr int kHighest = 32767;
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
    throw std::runtime_error(std::string("free_port: no free port below 32768: ") + std::strerror(last_error));
}

}  // namespace pelunox::test

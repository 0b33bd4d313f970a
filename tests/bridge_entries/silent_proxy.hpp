#pragma once
// A TCP proxy on 127.0.0.1 in front of one port that can go silent: while it
// does not carry, every connection (old and new) stays open and nothing
// goes through in either direction; once it carries again, what waited goes
// on. The network that goes quiet without closing anything.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pelunox::test {

class SilentProxy {
public:
    explicit SilentProxy(uint16_t target) : target_(target)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0)
            throw std::runtime_error("the proxy cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accepting_ = std::thread([this] { accept_loop(); });
    }
    ~SilentProxy()
    {
        stop_ = true;
        accepting_.join();
        std::lock_guard lock(mu_);
        for (auto& t : pumps_)
            t.join();
        ::close(listener_);
    }
    SilentProxy(const SilentProxy&) = delete;
    SilentProxy& operator=(const SilentProxy&) = delete;

    uint16_t port() const { return port_; }
    void carry(bool on) { carrying_ = on; }

private:
    void accept_loop()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                continue;
            std::lock_guard lock(mu_);
            pumps_.emplace_back([this, client] { pump(client); });
        }
    }

    void pump(int client)
    {
        int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target_);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(upstream);
            ::close(client);
            return;
        }
        char buf[16384];
        while (!stop_) {
            if (!carrying_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            bool ended = false;
            for (int i = 0; i < 2 && !ended; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    ended = true;
                    break;
                }
                int to = i == 0 ? upstream : client;
                for (ssize_t sent = 0; sent < n;) {
                    ssize_t w = ::send(to, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) {
                        ended = true;
                        break;
                    }
                    sent += w;
                }
            }
            if (ended)
                break;
        }
        ::close(upstream);
        ::close(client);
    }

    uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> carrying_{true};
    std::atomic<bool> stop_{false};
    std::thread accepting_;
    std::mutex mu_;
    std::vector<std::thread> pumps_;
};

}  // namespace pelunox::test

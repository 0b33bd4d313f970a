#include "plugins/connection_pool.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pelunox::plugins {

namespace {

// Whether an idle connection is still open: nothing to read yet. A closed
// one reads as end of stream or an error; unexpected bytes also disqualify it.
bool still_open(int fd)
{
    char byte = 0;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

ConnectionPool::~ConnectionPool()
{
    for (auto& [port, list] : idle_)
        for (const Idle& i : list)
            ::close(i.fd);
}

void ConnectionPool::close_expired_locked(Clock::time_point now)
{
    for (auto it = idle_.begin(); it != idle_.end();) {
        auto& list = it->second;
        std::erase_if(list, [&](const Idle& i) {
            if (now - i.since <= kMaxIdle)
                return false;
            ::close(i.fd);
            return true;
        });
        it = list.empty() ? idle_.erase(it) : std::next(it);
    }
}

std::optional<int> ConnectionPool::take(uint16_t port)
{
    std::lock_guard lock(mu_);
    close_expired_locked(Clock::now());
    auto it = idle_.find(port);
    if (it == idle_.end())
        return std::nullopt;
    auto& list = it->second;
    std::optional<int> out;
    while (!list.empty() && !out) {
        const int fd = list.back().fd;
        list.pop_back();
        if (still_open(fd))
            out = fd;
        else
            ::close(fd);
    }
    if (list.empty())
        idle_.erase(it);
    return out;
}

void ConnectionPool::give(uint16_t port, int fd)
{
    if (fd < 0)
        return;
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    close_expired_locked(now);
    auto& list = idle_[port];
    if (list.size() >= kPerPort) {
        ::close(fd);
        return;
    }
    list.push_back({fd, now});
}

void ConnectionPool::drop(uint16_t port)
{
    std::lock_guard lock(mu_);
    auto it = idle_.find(port);
    if (it == idle_.end())
        return;
    for (const Idle& i : it->second)
        ::close(i.fd);
    idle_.erase(it);
}

std::size_t ConnectionPool::idle(uint16_t port)
{
    std::lock_guard lock(mu_);
    auto it = idle_.find(port);
    return it == idle_.end() ? 0 : it->second.size();
}

}  // namespace pelunox::plugins

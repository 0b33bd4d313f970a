#pragma once
// Idle kept-alive connections to plugin services on 127.0.0.1, by port, so
// that calls in a row skip the connect. Each plugin manager keeps one for
// the services it runs. Connections are kept as plain descriptors, not
// sockets, because callers run on different event loops: a taken descriptor
// is adopted by the caller's own socket.
//
//   if (auto fd = pool.take(port)) socket.assign(tcp::v4(), *fd);
//   ...  // one exchange
//   pool.give(port, socket.release());

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace pelunox::plugins {

class ConnectionPool {
public:
    // At most this many idle connections per port; more are closed.
    static constexpr std::size_t kPerPort = 8;
    // A connection idle longer than this is closed rather than reused: well
    // under the idle time-outs of common servers (node's is 5 s), so a reused
    // connection is rarely closed by its server at the same moment.
    static constexpr std::chrono::milliseconds kMaxIdle{2000};

    ConnectionPool() = default;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool();

    // The most recently used idle connection to `port` that the server has
    // not closed (checked without blocking); the caller owns it.
    std::optional<int> take(uint16_t port);
    // Hands a connection whose exchange ended cleanly back; the pool owns it.
    void give(uint16_t port, int fd);
    // Closes every idle connection to `port` (its service stopped).
    void drop(uint16_t port);
    // Idle connections to `port` (tests).
    std::size_t idle(uint16_t port);

private:
    using Clock = std::chrono::steady_clock;
    struct Idle {
        int fd;
        Clock::time_point since;
    };
    void close_expired_locked(Clock::time_point now);

    std::mutex mu_;
    std::map<uint16_t, std::vector<Idle>> idle_;
};

}  // namespace pelunox::plugins

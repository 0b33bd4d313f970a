#pragma once
// AsyncMutex: a fair mutex that suspends the coroutine instead of the
// thread (turn locks, subscriber maps).

#include <optional>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/awaitable.hpp"

namespace pelunox {

namespace asio = boost::asio;

class AsyncMutex {
public:
    explicit AsyncMutex(Executor ex) : slots_(ex, 1) {}

    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept
        {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock()
        {
            if (m_)
                std::exchange(m_, nullptr)->release();
        }

    private:
        AsyncMutex* m_ = nullptr;
    };

    // Suspends until the mutex is free; waiters are served in arrival order.
    Awaitable<Guard> lock()
    {
        co_await slots_.async_send(boost::system::error_code{}, asio::use_awaitable);
        co_return Guard(this);
    }

    // Takes the mutex when it is free, without waiting.
    std::optional<Guard> try_lock()
    {
        if (slots_.try_send(boost::system::error_code{}))
            return Guard(this);
        return std::nullopt;
    }

private:
    void release()
    {
        slots_.try_receive([](boost::system::error_code) {});
    }

    // Holding the lock is holding the one slot of this channel.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> slots_;
};

}  // namespace pelunox

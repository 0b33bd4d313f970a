#pragma once
// Asynchronous building blocks on Asio coroutines that Asio 1.81 lacks:
//  - AsyncMutex: a fair mutex that suspends the coroutine instead of the
//    thread (turn locks, subscriber maps).
//  - CancelToken: a shared flag that can also be awaited.
//  - race_abandon: runs work until it finishes or a token is cancelled,
//    whichever comes first; on cancel the work is abandoned (it keeps running
//    detached and its result is dropped), so a stuck provider stream, tool or
//    code action never holds up an interruption.
// Include this header only where coroutines are used: it pulls in Asio.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox {

namespace asio = boost::asio;

class AsyncMutex {
public:
    explicit AsyncMutex(asio::any_io_executor ex) : slots_(ex, 1) {}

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
    asio::awaitable<Guard> lock()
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

// A cancel flag shared by copies of the token. Callbacks registered with
// on_cancel run once, on the thread that cancels (or at once when already
// cancelled).
class CancelToken {
public:
    CancelToken() : s_(std::make_shared<State>()) {}

    void cancel() const
    {
        std::vector<std::pair<uint64_t, std::function<void()>>> run;
        {
            std::lock_guard lock(s_->mu);
            if (s_->cancelled.exchange(true))
                return;
            run.swap(s_->callbacks);
        }
        for (auto& c : run)
            c.second();
    }

    bool cancelled() const { return s_->cancelled.load(); }

    // Clears the flag so that the same token serves the next turn.
    void reset() const
    {
        std::lock_guard lock(s_->mu);
        s_->cancelled = false;
    }

    // Returns a handle for forget(), or 0 when the callback ran at once.
    uint64_t on_cancel(std::function<void()> f) const
    {
        {
            std::lock_guard lock(s_->mu);
            if (!s_->cancelled) {
                uint64_t id = ++s_->next_id;
                s_->callbacks.emplace_back(id, std::move(f));
                return id;
            }
        }
        f();
        return 0;
    }

    // Drops a callback that is no longer wanted, so a token that lives for
    // many turns does not collect them.
    void forget(uint64_t id) const
    {
        std::lock_guard lock(s_->mu);
        std::erase_if(s_->callbacks, [id](const auto& c) { return c.first == id; });
    }

private:
    struct State {
        std::mutex mu;
        std::atomic<bool> cancelled{false};
        uint64_t next_id = 0;
        std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
    };
    std::shared_ptr<State> s_;
};

// Runs `work` and returns its value, or nothing when `token` is cancelled
// first. An exception thrown by the work is rethrown here.
template <typename T>
asio::awaitable<std::optional<T>> race_abandon(asio::awaitable<T> work, CancelToken token)
{
    auto ex = co_await asio::this_coro::executor;
    using Outcome = std::optional<T>;
    struct State {
        explicit State(asio::any_io_executor e) : done(e, 2) {}
        asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, Outcome)> done;
    };
    auto state = std::make_shared<State>(ex);
    if (token.cancelled())
        co_return std::nullopt;
    asio::co_spawn(ex, std::move(work), [state](std::exception_ptr e, T value) {
        state->done.try_send(boost::system::error_code{}, e, e ? Outcome{} : Outcome(std::move(value)));
    });
    uint64_t registration = token.on_cancel([state] {
        state->done.try_send(boost::system::error_code{}, nullptr, Outcome{});
    });
    auto [error, value] = co_await state->done.async_receive(asio::use_awaitable);
    token.forget(registration);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(value);
}

}  // namespace pelunox

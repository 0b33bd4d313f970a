#pragma once
// AsyncRwLock: a fair read-write lock that suspends the coroutine instead of
// the thread. Many readers or one writer hold it; waiters are served in
// arrival order (a reader that comes after a waiting writer waits for it),
// so neither side starves. try_read and try_write take it only when that
// needs no wait. Guards release on destruction.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"

namespace pelunox {

class AsyncRwLock {
public:
    class ReadGuard;
    class WriteGuard;

    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    Awaitable<ReadGuard> read();
    Awaitable<WriteGuard> write();

    // Without waiting: nothing when a writer holds the lock or anybody waits.
    std::optional<ReadGuard> try_read()
    {
        std::lock_guard lock(mu_);
        if (writer_ || !waiters_.empty())
            return std::nullopt;
        ++readers_;
        return ReadGuard(this);
    }
    std::optional<WriteGuard> try_write()
    {
        std::lock_guard lock(mu_);
        if (writer_ || readers_ > 0 || !waiters_.empty())
            return std::nullopt;
        writer_ = true;
        return WriteGuard(this);
    }

    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&& o) noexcept
        {
            if (this != &o) {
                unlock();
                lock_ = std::exchange(o.lock_, nullptr);
            }
            return *this;
        }
        ~ReadGuard() { unlock(); }
        void unlock()
        {
            if (lock_)
                std::exchange(lock_, nullptr)->release(Kind::Read);
        }

    private:
        friend class AsyncRwLock;
        explicit ReadGuard(AsyncRwLock* lock) : lock_(lock) {}
        AsyncRwLock* lock_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        WriteGuard& operator=(WriteGuard&& o) noexcept
        {
            if (this != &o) {
                unlock();
                lock_ = std::exchange(o.lock_, nullptr);
            }
            return *this;
        }
        ~WriteGuard() { unlock(); }
        void unlock()
        {
            if (lock_)
                std::exchange(lock_, nullptr)->release(Kind::Write);
        }

    private:
        friend class AsyncRwLock;
        explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
        AsyncRwLock* lock_;
    };

private:
    enum class Kind { Read, Write };
    struct Waiter {
        Kind kind;
        std::move_only_function<void(int)> wake;
    };

    template <typename Token>
    auto acquire(Kind kind, Token&& token)
    {
        return async_detail::handoff<int>(std::forward<Token>(token), [this, kind](auto wake) {
            std::unique_lock lock(mu_);
            bool free = waiters_.empty() && !writer_ && (kind == Kind::Read || readers_ == 0);
            if (!free) {
                waiters_.push_back({kind, std::move(wake)});
                return;
            }
            grant_locked(kind);
            lock.unlock();
            wake(0);
        });
    }

    void grant_locked(Kind kind)
    {
        if (kind == Kind::Read)
            ++readers_;
        else
            writer_ = true;
    }

    // Hands the lock to the waiters at the head that can hold it together.
    void release(Kind kind)
    {
        std::vector<std::move_only_function<void(int)>> woken;
        {
            std::lock_guard lock(mu_);
            if (kind == Kind::Read)
                --readers_;
            else
                writer_ = false;
            while (!waiters_.empty() && !writer_) {
                Waiter& head = waiters_.front();
                if (head.kind == Kind::Write && readers_ > 0)
                    break;
                grant_locked(head.kind);
                woken.push_back(std::move(head.wake));
                waiters_.pop_front();
            }
        }
        for (auto& wake : woken)
            wake(0);
    }

    std::mutex mu_;
    size_t readers_ = 0;
    bool writer_ = false;
    std::deque<Waiter> waiters_;
};

inline Awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read()
{
    co_await acquire(Kind::Read, asio::use_awaitable);
    co_return ReadGuard(this);
}

inline Awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write()
{
    co_await acquire(Kind::Write, asio::use_awaitable);
    co_return WriteGuard(this);
}

}  // namespace pelunox

#pragma once
// OneShot: one value handed from any thread to one waiter, awaited or
// waited for on a plain thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "core/handoff.hpp"

namespace pelunox {

namespace asio = boost::asio;

// One value sent once, from any thread, to one receiver. Later sends are
// ignored, so several parties (a reply, a timer, a close) can race to
// complete it. Share it by std::shared_ptr.
template <typename T>
class OneShot {
public:
    // True when this send was the first.
    bool send(T value)
    {
        std::optional<std::move_only_function<void(T)>> waiter;
        {
            std::lock_guard lock(mu_);
            if (sent_)
                return false;
            sent_ = true;
            if (waiter_)
                waiter = std::exchange(waiter_, std::nullopt);
            else
                value_.emplace(std::move(value));
        }
        if (waiter)
            (*waiter)(std::move(value));
        else
            cv_.notify_all();
        return true;
    }

    // Blocks the calling thread until the value is sent.
    T wait()
    {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return value_.has_value(); });
        return take_locked();
    }

    // Completes with the value once it is sent (one waiter only).
    template <typename Token>
    auto async_wait(Token&& token)
    {
        return async_detail::handoff<T>(std::forward<Token>(token), [this](auto deliver) {
            std::unique_lock lock(mu_);
            if (!value_) {
                waiter_.emplace(std::move(deliver));
                return;
            }
            T value = take_locked();
            lock.unlock();
            deliver(std::move(value));
        });
    }

private:
    T take_locked()
    {
        T value = std::move(*value_);
        value_.reset();
        return value;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool sent_ = false;
    std::optional<T> value_;
    std::optional<std::move_only_function<void(T)>> waiter_;
};

}  // namespace pelunox

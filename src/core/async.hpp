#pragma once
// Asynchronous building blocks on Asio coroutines that Asio 1.81 lacks:
//  - AsyncMutex: a fair mutex that suspends the coroutine instead of the
//    thread (turn locks, subscriber maps).
//  - CancelToken: a shared flag that can also be awaited.
//  - race_abandon: runs work until it finishes or a token is cancelled,
//    whichever comes first; on cancel the work is abandoned (it keeps running
//    detached and its result is dropped), so a stuck provider stream, tool or
//    code action never holds up an interruption.
//  - OneShot: one value handed from any thread to one waiter, awaited or
//    waited for on a plain thread.
//  - async_receive: the next item of a Mailbox inside a coroutine.
//  - block_on: runs a coroutine to its end on the calling thread;
//    LoopThread: an event loop on a thread of its own for plain threads
//    that keep asynchronous objects between calls.
// Include this header only where coroutines are used: it pulls in Asio.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/mailbox.hpp"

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
// on_cancel run once, one after another on the thread that cancels (or at
// once when already cancelled).
//
// forget() is the way out for a callback's owner: once it returns, the
// callback has either been dropped unrun or has finished and been destroyed
// (forget waits for a callback running on another thread; from inside the
// callback itself it does not wait). So a callback that captures things
// bound to an event loop never touches them after its owner has gone on and
// perhaps destroyed the loop.
class CancelToken {
public:
    CancelToken() : s_(std::make_shared<State>()) {}

    void cancel() const
    {
        std::unique_lock lock(s_->mu);
        if (s_->cancelled.exchange(true))
            return;
        // Callbacks registered from now on run at once (on_cancel); the ones
        // taken here stay where forget() finds them until each one runs.
        s_->firing.swap(s_->callbacks);
        while (!s_->firing.empty()) {
            std::function<void()> f = std::move(s_->firing.front().second);
            s_->running = s_->firing.front().first;
            s_->runner = std::this_thread::get_id();
            s_->firing.erase(s_->firing.begin());
            lock.unlock();
            {
                Finished finished{*s_, f};
                f();
            }
            lock.lock();
        }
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

    // Drops a callback that is no longer wanted (so a token that lives for
    // many turns does not collect them), or waits until it has finished when
    // another thread is running it right now.
    void forget(uint64_t id) const
    {
        if (id == 0)
            return;
        std::unique_lock lock(s_->mu);
        auto same = [id](const auto& c) { return c.first == id; };
        std::erase_if(s_->callbacks, same);
        std::erase_if(s_->firing, same);
        s_->idle.wait(lock, [&] { return s_->running != id || s_->runner == std::this_thread::get_id(); });
    }

private:
    using Callbacks = std::vector<std::pair<uint64_t, std::function<void()>>>;
    struct State {
        std::mutex mu;
        std::condition_variable idle;  // a running callback has finished
        std::atomic<bool> cancelled{false};
        uint64_t next_id = 0;
        Callbacks callbacks;
        Callbacks firing;  // taken by cancel(), not run yet
        uint64_t running = 0;
        std::thread::id runner;
    };
    // Destroys the running callback, captures and all, and then marks it
    // finished (also when it throws), so that forget() can return.
    struct Finished {
        Finished(State& state, std::function<void()>& callback) : s(state), f(callback) {}
        Finished(const Finished&) = delete;
        Finished& operator=(const Finished&) = delete;
        ~Finished()
        {
            f = nullptr;
            std::lock_guard lock(s.mu);
            s.running = 0;
            s.idle.notify_all();
        }
        State& s;
        std::function<void()>& f;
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

namespace async_detail {

// An asynchronous operation completed by a plain callback: `attach` gets a
// callback that may run on any thread; the operation's handler then runs on
// its own executor, which counts as busy until it has.
template <typename Arg, typename Token, typename Attach>
auto handoff(Token&& token, Attach attach)
{
    return asio::async_initiate<Token, void(Arg)>(
        [attach = std::move(attach)](auto handler) mutable {
            auto ex = asio::get_associated_executor(handler);
            auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
            attach([h = std::move(handler), work = std::move(work)](Arg value) mutable {
                asio::post(work, [h = std::move(h), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
            });
        },
        token);
}

}  // namespace async_detail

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

// The next item, lag notice or end of a mailbox, without holding a thread.
// One reader at a time; the mailbox must outlive the wait.
template <typename T, typename Token>
auto async_receive(Mailbox<T>& box, Token&& token)
{
    using Item = typename Mailbox<T>::Item;
    return async_detail::handoff<Item>(std::forward<Token>(token),
                                       [&box](auto deliver) { box.wait(std::move(deliver)); });
}

template <typename T>
asio::awaitable<typename Mailbox<T>::Item> receive(Mailbox<T>& box)
{
    return async_receive(box, asio::use_awaitable);
}

// Runs `work` on a private event loop on the calling thread until it ends:
// the bridge from plain threads (tests, tools) to the asynchronous API for
// work that leaves nothing bound to the loop behind (an object made there
// that outlives the call needs a LoopThread). Never call it on an I/O
// thread.
template <typename T>
T block_on(asio::awaitable<T> work)
{
    asio::io_context loop;
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(loop, std::move(work), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e)
            out.emplace(std::move(value));
    });
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*out);
}

// An event loop run by a thread of its own until the object goes. run()
// starts a coroutine there and blocks the calling thread until it ends;
// never call it from the loop's own thread.
class LoopThread {
public:
    LoopThread() : work_(asio::make_work_guard(loop_)), thread_([this] { loop_.run(); }) {}
    ~LoopThread()
    {
        loop_.stop();
        thread_.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    asio::any_io_executor executor() { return loop_.get_executor(); }

    template <typename T>
    T run(asio::awaitable<T> work)
    {
        return asio::co_spawn(loop_, std::move(work), asio::use_future).get();
    }

private:
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace pelunox

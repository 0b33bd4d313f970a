#pragma once
// CancelToken, for plain threads and coroutines alike (it needs no event
// loop, so it pulls in no Asio).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pelunox {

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

// A callback on a token for as long as this lives. Declared in a coroutine,
// it is forgotten also when the coroutine's frame is destroyed without being
// resumed (its event loop torn down while it waits): a later cancel then
// never reaches into what the frame owned, such as a channel whose waiting
// operation went with the loop.
class CancelScope {
public:
    CancelScope(CancelToken token, std::function<void()> f)
        : token_(std::move(token)),
          id_(token_.on_cancel(std::move(f)))
    {}
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
    ~CancelScope() { token_.forget(id_); }

private:
    CancelToken token_;
    uint64_t id_;
};

}  // namespace pelunox

#pragma once
// A value behind its own blocking mutex. Every access goes through a guard:
//   Locked<SessionStore> sessions;
//   auto s = sessions.lock();  s->get(id);
//   sessions.with([&](SessionStore& s) { ... });

#include <mutex>
#include <utility>

namespace pelunox {

template <typename T>
class Locked {
public:
    Locked() = default;
    template <typename... Args>
    explicit Locked(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    explicit Locked(T value) : value_(std::move(value)) {}

    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    class Guard {
    public:
        Guard(std::mutex& mu, T& value) : lock_(mu), value_(&value) {}
        T* operator->() const { return value_; }
        T& operator*() const { return *value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guard lock() { return Guard(mu_, value_); }
    // The mutex itself, for a value that lets it go while it waits on the
    // disk (and takes it back before its call returns).
    std::mutex& mutex() { return mu_; }

    template <typename F>
    decltype(auto) with(F&& f)
    {
        std::lock_guard lock(mu_);
        return std::forward<F>(f)(value_);
    }

    // A copy of the value, taken under the lock.
    T get() const
    {
        std::lock_guard lock(mu_);
        return value_;
    }

    void set(T value)
    {
        std::lock_guard lock(mu_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mu_;
    T value_{};
};

}  // namespace pelunox

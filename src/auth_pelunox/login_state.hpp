#pragma once
// The browser sign-ins this manager has started and not yet completed: each
// login hands out a random state text, and the callback must bring one of
// them back. One instance lives in the application state; the lock is held
// only to insert, test or remove one entry, never across a network call.

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace pelunox::auth_pelunox {

// The desktop notification of a completed sign-in (title, body).
using SignInNotifier = std::function<void(std::string title, std::string body)>;

class PelunoxLoginState {
public:
    void insert(const std::string& state, std::string redirect_uri)
    {
        std::lock_guard lock(mu_);
        pending_[state] = std::move(redirect_uri);
    }
    bool contains(const std::string& state) const
    {
        std::lock_guard lock(mu_);
        return pending_.contains(state);
    }
    void remove(const std::string& state)
    {
        std::lock_guard lock(mu_);
        pending_.erase(state);
    }

    // What shows a completed sign-in of this application; empty (the
    // default) hands it to `notify-send`. A test records them instead.
    void set_notifier(SignInNotifier notifier)
    {
        std::lock_guard lock(mu_);
        notifier_ = std::move(notifier);
    }
    SignInNotifier notifier() const
    {
        std::lock_guard lock(mu_);
        return notifier_;
    }

private:
    mutable std::mutex mu_;
    SignInNotifier notifier_;
    // state -> the redirect URI issued with it
    std::map<std::string, std::string> pending_;
};

// 32 characters drawn uniformly from A-Z, a-z and 0-9 by the kernel's
// random source.
std::string random_state();

// `n` characters drawn the same way (report folder tags use 6).
std::string random_alnum(std::size_t n);

}  // namespace pelunox::auth_pelunox

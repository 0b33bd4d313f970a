#pragma once
// The gate of a serving role that answers before its background services
// have started: the listener is up at once, the services start behind it,
// and every request but the health check waits at the gate until they have,
// so that no request sees a manager half started. Opened once, from any
// thread; share it by std::shared_ptr.

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/awaitable.hpp"

namespace pelunox::api {

class StartGate {
public:
    bool is_open() const { return open_.load(); }

    // GET requests that need not wait: those whose path and query (still
    // encoded) this says yes to. Set before the gate serves.
    std::function<bool(std::string_view path, std::string_view query)> early_get;

    // Lets every waiting request through, each on its own executor; later
    // calls do nothing.
    void open()
    {
        std::vector<std::move_only_function<void(bool)>> waiting;
        {
            std::lock_guard lock(mu_);
            if (open_.exchange(true))
                return;
            waiting.swap(waiting_);
        }
        for (auto& w : waiting)
            w(true);
    }

    // Returns once the gate is open.
    Awaitable<void> wait();

private:
    std::mutex mu_;
    std::atomic<bool> open_{false};
    std::vector<std::move_only_function<void(bool)>> waiting_;
};

}  // namespace pelunox::api

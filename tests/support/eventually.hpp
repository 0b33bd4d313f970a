#pragma once
// Waiting in a test for something another thread or process brings about:
// the condition is polled until it holds or the limit passes, never a fixed
// sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace pelunox::test {

// Whether `done` holds within `limit`, polled every 20 ms; checked once
// more at the end.
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Whether `condition` holds within `limit`, polled every 5 ms.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace pelunox::test

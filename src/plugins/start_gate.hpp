#pragma once
// One start at a time per plugin: a coroutine gate that callers on any event
// loop may pass through in turn. Unlike an executor-bound mutex it keeps no
// state on an event loop between passes, so the gate may outlive the loops
// of its callers.
//
//   auto pass = co_await gate.enter();   // the previous holder has left
//   ... start the plugin ...
//   // leaving the scope lets the next waiter in

#include <deque>
#include <memory>
#include <mutex>

#include "core/awaitable.hpp"

namespace pelunox::plugins {

class StartGate {
public:
    class Pass {
    public:
        Pass() = default;
        explicit Pass(StartGate* gate) : gate_(gate) {}
        Pass(Pass&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
        Pass& operator=(Pass&&) = delete;
        ~Pass()
        {
            if (gate_)
                gate_->leave();
        }

    private:
        StartGate* gate_ = nullptr;
    };

    Awaitable<Pass> enter();

private:
    // A waiter's wake-up, rung once by the holder that leaves (start_gate.cpp).
    struct Bell;
    void leave();

    std::mutex mu_;
    bool busy_ = false;
    std::deque<std::weak_ptr<Bell>> waiters_;
};

}  // namespace pelunox::plugins

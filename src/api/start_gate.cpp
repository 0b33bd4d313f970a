/*
 * Parks a coroutine by queueing its resume callback for open() to call.
 */
#include "api/start_gate.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "core/handoff.hpp"

namespace pelunox::api {

boost::asio::awaitable<void> StartGate::wait()
{
    if (is_open())
        co_return;
    (void)co_await async_detail::handoff<bool>(boost::asio::use_awaitable, [this](auto deliver) {
        {
            std::lock_guard lock(mu_);
            // Looked at again under the lock: a callback queued after open() had drained the list
            // would never run.
            if (!open_.load()) {
                waiting_.emplace_back(std::move(deliver));
                return;
            }
        }
        deliver(true);
    });
}

}  // namespace pelunox::api

#include "browser-automation/src/cdp/event_wait.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelunox::browser_automation::cdp {

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds duration)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<std::optional<CdpEvents::Receiver::Item>> next_event(CdpEvents::Receiver& events,
                                                                            std::chrono::steady_clock::time_point deadline,
                                                                            std::chrono::milliseconds pause)
{
    for (;;) {
        if (auto item = events.recv(std::chrono::milliseconds(0)))
            co_return item;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            co_return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        co_await pause_for(std::clamp(left, std::chrono::milliseconds(1), pause));
    }
}

}  // namespace pelunox::browser_automation::cdp

#pragma once
// Small helpers shared by the adapter runtime's sources.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json/json.hpp"

namespace pelunox::secretary::adapter::detail {

// The compact JSON text, or `fallback` when the value holds text that is
// not UTF-8.
inline std::string compact_or(const Json& value, const char* fallback)
{
    try {
        return value.dump();
    } catch (const std::exception&) {
        return fallback;
    }
}

inline boost::asio::awaitable<void> pause_for(std::chrono::milliseconds d)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace pelunox::secretary::adapter::detail

#pragma once
// An API server over a real application state in a temporary data
// directory, for the settings, provider and model endpoint tests.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/api_fixture.hpp"
#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "core/json/json.hpp"
#include "support/temp_env.hpp"

namespace pelunox::test {

using SettingsApi = RoutedApi;

// Waits until `done` holds, polling; false after the timeout.
template <typename F>
bool settings_eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Runs one coroutine to its end on a fresh event loop.
template <typename T>
T run_async(std::function<boost::asio::awaitable<T>()> make)
{
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, make(), boost::asio::use_future);
    io.run();
    return f.get();
}

}  // namespace pelunox::test

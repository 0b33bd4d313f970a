#pragma once
// A chat API over a real socket: application state in a temporary data
// directory, the full route table, and an event loop for the state's own
// background work (turns, the queue drain).

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "core/json/json.hpp"
#include "events/bus.hpp"
#include "stores/session_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"

namespace pelunox::test {

struct ChatApi {
    TempDataDir dir;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    std::shared_ptr<app::AppState> app = test::plugged_app(dir.path);
    api::ApiState state = api::ApiState::create(app, io.get_executor());
    std::unique_ptr<TestServer> server;

    ChatApi()
    {
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
        auto r = api::router(state);
        if (!r)
            throw std::runtime_error(r.error().to_string());
        server = std::make_unique<TestServer>(std::move(*r));
    }
    ~ChatApi()
    {
        // Open event streams end while the server's loop still runs them.
        events::end_streams(app->events);
        server.reset();
        work.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
    }

    unsigned short port() const { return server->port; }

    HttpResult call(const std::string& method, const std::string& target, std::string body = {})
    {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!body.empty())
            headers.emplace_back("Content-Type", "application/json");
        return http_call(port(), method, target, headers, std::move(body));
    }
    Json call_json(const std::string& method, const std::string& target, std::string body = {})
    {
        auto r = call(method, target, std::move(body));
        auto j = Json::parse(r.body, nullptr, false);
        return j;
    }

    // A session created through the store, with its state.
    std::string new_session(const std::string& state_word = "idle")
    {
        auto store = app->sessions().lock();
        auto s = store->create_session("New Session", "", dir.path.string());
        if (state_word != "idle")
            (void)store->update_session(s->id, {{"state", state_word}});
        return s->id;
    }
};

// Waits until `pred` holds, polling every 10 ms.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

}  // namespace pelunox::test

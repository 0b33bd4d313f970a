#pragma once
// A chat API over a real socket: application state in a temporary data
// directory, the full route table, and an event loop for the state's own
// background work (turns, the queue drain). Compiled once, in
// chat_fixture.cpp.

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
#include "support/eventually.hpp"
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

    // `security` holds the server's checks: with a token, the fixture's own
    // calls carry it (test_http_client.hpp). `v6_loopback`: the server takes
    // [::1] on its port too, as a manager does.
    explicit ChatApi(api::SecurityOptions security = {}, bool v6_loopback = false);
    // The same with the data folder made in `data_under`.
    explicit ChatApi(const std::filesystem::path& data_under, api::SecurityOptions security = {},
                     bool v6_loopback = false);
    ~ChatApi();

    unsigned short port() const { return server->port; }

    HttpResult call(const std::string& method, const std::string& target, std::string body = {});
    Json call_json(const std::string& method, const std::string& target, std::string body = {});

    // A session created through the store, with its state.
    std::string new_session(const std::string& state_word = "idle");

private:
    void start(api::SecurityOptions security, bool v6_loopback);
};

}  // namespace pelunox::test

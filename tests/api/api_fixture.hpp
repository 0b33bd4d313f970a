#pragma once
// The application's whole router on a test server over a real application
// state in a temporary data directory: endpoint tests call it over HTTP on
// 127.0.0.1. Its members are compiled once, in api_fixture.cpp.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "core/json/json.hpp"
#include "events/bus.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"

namespace pelunox::test {

struct RoutedApi {
    TempDataDir dir;
    boost::asio::io_context state_io;
    std::shared_ptr<app::AppState> app = test::plugged_app(dir.path);
    api::ApiState state = api::ApiState::create(app, state_io.get_executor());
    std::unique_ptr<TestServer> server;

    // `adjust` changes the router (a fallback, a test route) before the
    // server starts.
    explicit RoutedApi(const std::function<void(api::Router&)>& adjust = nullptr);

    // Open event streams end while the server's loop still runs to finish
    // them: a stream left waiting would be woken on a loop already gone.
    ~RoutedApi();

    unsigned short port() const { return server->port; }

    // A body is sent as application/json.
    HttpResult call(const std::string& method, const std::string& target, const std::string& body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {});
    // The answer's body as JSON (null when it is not JSON).
    Json json(const std::string& method, const std::string& target, const std::string& body = {});
};

}  // namespace pelunox::test

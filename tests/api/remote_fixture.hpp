#pragma once
// Installation A in remote mode against stand-ins for the relay's caller
// side: an HTTP server that records what reaches its "/webhook/" entries and
// answers as the test says, and a WebSocket server for its "/socket/"
// entries that records the frames A sends and sends what the test says.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "api/remote/remote_mode.hpp"
#include "api/routes.hpp"
#include "api/socket_stand_in.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/json/json.hpp"
#include "events/bus.hpp"
#include "support/eventually.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"

namespace pelunox::test {

// Waits for a condition checked every few milliseconds; whether it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return eventually(condition, limit);
}

// What reached the webhook stand-in.
struct SeenCall {
    std::string method;
    std::string target;  // as sent
    api::Headers headers;
    std::string body;
};

class WebhookStandIn {
public:
    struct Reply {
        unsigned status = 200;
        std::optional<std::string> content_type = "application/json";
        std::string body = R"({"ok":true})";
    };

    WebhookStandIn()
    {
        // Every request is taken by a layer in front of an empty router, so
        // that bodies far beyond the router's default limit are read whole.
        api::Layer take_all = [this](const api::Request&) -> std::optional<api::Diversion> {
            api::SyncHandler record = [this](api::Request& req) {
                std::lock_guard lock(mu_);
                calls_.push_back({req.method_text, req.target, req.headers, req.body});
                api::Response res;
                res.status = reply_.status;
                if (reply_.content_type)
                    res.headers.set("content-type", *reply_.content_type);
                res.body = reply_.body;
                return res;
            };
            return api::Diversion{record, 64u << 20};
        };
        server_ = std::make_unique<TestServer>(api::Router{}, api::SecurityOptions{}, 2, take_all);
    }

    unsigned short port() const { return server_->port; }
    void answer(Reply reply)
    {
        std::lock_guard lock(mu_);
        reply_ = std::move(reply);
    }
    std::vector<SeenCall> calls() const
    {
        std::lock_guard lock(mu_);
        return calls_;
    }
    std::optional<SeenCall> last() const
    {
        std::lock_guard lock(mu_);
        if (calls_.empty())
            return std::nullopt;
        return calls_.back();
    }

private:
    mutable std::mutex mu_;
    std::vector<SeenCall> calls_;
    Reply reply_;
    std::unique_ptr<TestServer> server_;
};

// Installation A: the whole router behind the remote-mode layer, on a real
// application state.
struct RemoteApi {
    TempDataDir dir;
    boost::asio::io_context state_io;
    std::shared_ptr<app::AppState> app = test::plugged_app(dir.path);
    api::ApiState state = api::ApiState::create(app, state_io.get_executor());
    std::unique_ptr<TestServer> server;

    explicit RemoteApi(api::remote::RemoteOptions options = {}, api::SecurityOptions security = {})
    {
        auto r = api::router(state);
        if (!r)
            throw std::runtime_error(r.error().to_string());
        server = std::make_unique<TestServer>(std::move(*r), std::move(security), 3,
                                              api::remote::remote_mode_mw(state, options));
    }
    ~RemoteApi() { events::end_streams(app->events); }

    unsigned short port() const { return server->port; }

    // bridge.json naming a relay whose caller side is on this port.
    void relay_at(unsigned short relay_port, std::string_view suffix = "")
    {
        relay_url(fmt::format("ws://127.0.0.1:{}{}", relay_port, suffix));
    }
    void relay_url(const std::string& url)
    {
        std::filesystem::create_directories(dir.path / "config");
        dir.write("config/bridge.json", Json{{"mode", "remote"}, {"pelunox", {{"enabled", true}, {"url", url}}}}.dump());
    }
    void shares(std::vector<Json> list) { app->connectors->bridge().shares.set(std::move(list)); }
    void activate(const std::string& service) { app->active_remote.set(service); }

    HttpResult call(const std::string& method, const std::string& target, std::string body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {})
    {
        return http_call(port(), method, target, std::move(headers), std::move(body));
    }
};

}  // namespace pelunox::test

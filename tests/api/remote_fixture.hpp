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

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "api/remote/remote_mode.hpp"
#include "api/routes.hpp"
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

using tcp = asio::ip::tcp;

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

// A WebSocket server on 127.0.0.1 that takes any upgrade.
class SocketStandIn {
    template <typename F>
    auto locked(F f) const
    {
        std::lock_guard lock(mu_);
        return f();
    }

public:
    SocketStandIn() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        port = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~SocketStandIn()
    {
        io_.stop();
        thread_.join();
    }

    unsigned short port = 0;

    // Targets of the upgrades, in order.
    std::vector<std::string> targets() const { return locked([&] { return targets_; }); }
    // Text frames read on the n-th socket.
    std::vector<std::string> frames(size_t n) const
    {
        return locked([&] { return n < conns_.size() ? conns_[n]->frames : std::vector<std::string>{}; });
    }
    std::vector<std::string> pongs(size_t n) const
    {
        return locked([&] { return n < conns_.size() ? conns_[n]->pongs : std::vector<std::string>{}; });
    }
    bool closed(size_t n) const { return locked([&] { return n < conns_.size() && conns_[n]->closed; }); }
    size_t count() const { return locked([&] { return conns_.size(); }); }

    void send_text(size_t n, std::string text) { post(n, [text](Conn& c) { return c.write(text, true); }); }
    void send_binary(size_t n, std::string bytes) { post(n, [bytes](Conn& c) { return c.write(bytes, false); }); }
    void ping(size_t n, std::string payload)
    {
        post(n, [payload](Conn& c) -> asio::awaitable<void> {
            boost::system::error_code ec;
            co_await c.ws.async_ping(beast::websocket::ping_data(payload), asio::redirect_error(asio::use_awaitable, ec));
        });
    }
    void close(size_t n)
    {
        post(n, [](Conn& c) -> asio::awaitable<void> {
            boost::system::error_code ec;
            co_await c.ws.async_close(beast::websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
        });
    }

private:
    struct Conn {
        explicit Conn(tcp::socket s) : ws(std::move(s)) {}
        beast::websocket::stream<tcp::socket> ws;
        std::vector<std::string> frames, pongs;
        bool closed = false;
        std::deque<std::function<asio::awaitable<void>(Conn&)>> actions;
        bool acting = false;
        asio::awaitable<void> write(std::string data, bool text)
        {
            boost::system::error_code ec;
            ws.text(text);
            co_await ws.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
        }
    };

    // Actions on one socket run one after the other, in the order asked:
    // a WebSocket takes one write at a time.
    void post(size_t n, std::function<asio::awaitable<void>(Conn&)> action)
    {
        asio::post(io_, [this, n, action] {
            std::shared_ptr<Conn> c = locked([&] { return n < conns_.size() ? conns_[n] : nullptr; });
            if (!c)
                return;
            c->actions.push_back(action);
            if (c->acting)
                return;
            c->acting = true;
            asio::co_spawn(
                io_,
                [c]() -> asio::awaitable<void> {
                    while (!c->actions.empty()) {
                        auto next = c->actions.front();
                        c->actions.pop_front();
                        co_await next(*c);
                    }
                    c->acting = false;
                },
                asio::detached);
        });
    }

    asio::awaitable<void> accept_loop()
    {
        while (true) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
            asio::co_spawn(io_, serve(std::make_shared<Conn>(std::move(socket))), asio::detached);
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<Conn> c)
    {
        boost::system::error_code ec;
        beast::flat_buffer buffer;
        beast::http::request<beast::http::empty_body> upgrade;
        co_await beast::http::async_read(c->ws.next_layer(), buffer, upgrade,
                                         asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        c->ws.control_callback([this, raw = c.get()](beast::websocket::frame_type kind, beast::string_view payload) {
            if (kind == beast::websocket::frame_type::pong) {
                std::lock_guard lock(mu_);
                raw->pongs.emplace_back(payload);
            }
        });
        co_await c->ws.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        {
            std::lock_guard lock(mu_);
            targets_.emplace_back(upgrade.target());
            conns_.push_back(c);
        }
        while (true) {
            beast::flat_buffer frame;
            co_await c->ws.async_read(frame, asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
            std::lock_guard lock(mu_);
            c->frames.push_back(beast::buffers_to_string(frame.data()));
        }
        std::lock_guard lock(mu_);
        c->closed = true;
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> targets_;
    std::vector<std::shared_ptr<Conn>> conns_;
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

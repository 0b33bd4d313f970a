#pragma once
// A manager for the relay tests: the application's whole router on a test
// server over a real application state, and a relay session of that state
// against a fake relay on 127.0.0.1. Global events of the session reach the
// manager's own /api/events.

#include <future>
#include <thread>

#include <boost/asio/this_coro.hpp>

#include "api/api_fixture.hpp"
#include "bridge_config/config.hpp"
#include "bridge_entries/session.hpp"
#include "bridge_entries/streams.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "http/client.hpp"
#include "support/blocking_ws.hpp"
#include "support/eventually.hpp"

namespace pelunox::test {

// A reader of one of a manager's event streams (/api/events by default)
// on a thread of its own, for as long as the object lives.
class EventStream {
public:
    using Event = bridge_entries::SseAccumulator::Event;

    explicit EventStream(unsigned short port, std::string path = "/api/events")
    {
        std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        thread_ = std::thread([this, url] {
            block_on([](EventStream* self, std::string url) -> asio::awaitable<int> {
                auto ex = co_await asio::this_coro::executor;
                auto client = std::make_unique<pelunox::http::Client>(ex);
                pelunox::http::Request req;
                req.url = url;
                req.cancel = self->stop_;
                auto resp = co_await client->send(std::move(req));
                if (!resp)
                    co_return 0;
                bridge_entries::SseAccumulator reader;
                for (;;) {
                    auto chunk = co_await resp->next_chunk();
                    if (!chunk || !*chunk)
                        break;
                    for (auto& e : reader.feed(**chunk)) {
                        std::lock_guard lock(self->mu_);
                        self->events_.push_back(std::move(e));
                    }
                }
                co_return 0;
            }(this, url));
        });
        // The stream is open once its first heartbeat came.
        if (!wait_for("__heartbeat"))
            throw std::runtime_error("event stream did not open");
    }
    ~EventStream()
    {
        stop_.cancel();
        thread_.join();
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(mu_);
        return events_;
    }
    // The data of every event of a type, parsed.
    std::vector<Json> of_type(const std::string& type) const
    {
        std::vector<Json> out;
        for (const auto& e : events())
            if (e.name == type)
                out.push_back(e.data.empty() ? Json() : Json::parse(e.data));
        return out;
    }
    bool wait_for(const std::string& type, size_t count = 1) const
    {
        return eventually([&] {
            size_t n = 0;
            for (const auto& e : events())
                n += e.name == type;
            return n >= count;
        });
    }

private:
    CancelToken stop_;
    mutable std::mutex mu_;
    std::vector<Event> events_;
    std::thread thread_;
};

// A caller on a relay's socket entry ("/socket/{entry}?secret="): what it
// sends goes to the entry's manager as stream control; what comes back is
// kept, parsed, in arrival order; or, when `on_text` is given, handed to it
// as it stands (on the subscriber's own thread) and not kept.
class RelaySubscriber {
public:
    RelaySubscriber(uint16_t relay_port, const std::string& target,
                    std::function<void(std::string_view)> on_text = nullptr)
        : ws_(relay_port, target, {}, "127.0.0.1:" + std::to_string(relay_port)),
          on_text_(std::move(on_text))
    {
        thread_ = std::thread([this] { read(); });
    }
    ~RelaySubscriber()
    {
        close();
        if (!eventually([&] { return ended_.load(); }, std::chrono::seconds(5)))
            ws_.close_now();
        thread_.join();
    }

    // Errors are ignored: a closed socket shows in ended().
    void send(const std::string& text)
    {
        try {
            ws_.write(text);
        } catch (const std::exception&) {
        }
    }
    void close() { ws_.close(); }
    std::vector<Json> frames() const
    {
        std::lock_guard lock(mu_);
        return frames_;
    }
    size_t count() const
    {
        std::lock_guard lock(mu_);
        return frames_.size();
    }
    bool ended() const { return ended_; }

private:
    void read()
    {
        for (;;) {
            auto got = ws_.next();
            if (!got.data)
                break;
            if (on_text_) {
                on_text_(*got.data);
            } else {
                std::lock_guard lock(mu_);
                frames_.push_back(Json::parse(*got.data, nullptr, false));
            }
        }
        ended_ = true;
    }

    BlockingWebSocket ws_;
    std::function<void(std::string_view)> on_text_;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<Json> frames_;
    std::atomic<bool> ended_{false};
};

struct RelayManager {
    RoutedApi api;
    bridge_entries::RelayContext ctx;
    // Remote mode's switch in the manager's own state.
    Locked<std::optional<std::string>>& active_remote = api.app->active_remote;
    std::future<bool> session;

    // Points bridge.json at the relay's port as the local relay, with the
    // relay's token, after `change`.
    explicit RelayManager(uint16_t relay_port, const std::string& token = "tok",
                          const std::function<void(bridge_config::BridgeConfig&)>& change = nullptr)
    {
        auto cfg = bridge_config::BridgeConfig::load(api.app->data_dir);
        cfg.local_port = relay_port;
        cfg.remote.manager_token = token;
        if (change)
            change(cfg);
        if (!cfg.save(api.app->data_dir))
            throw std::runtime_error("bridge.json not saved");
        ctx.data_dir = api.app->data_dir;
        ctx.connectors = api.app->connectors.get();
        ctx.emit_global = [this](std::string type, Json payload) {
            events::emit_global(api.app->events, type, std::move(payload));
        };
        ctx.set_active_remote = [this](std::optional<std::string> s) { active_remote.set(std::move(s)); };
        ctx.active_remote = [this] { return active_remote.get(); };
        ctx.api_base = [this] { return "http://127.0.0.1:" + std::to_string(api.port()); };
    }
    // The session must have ended (the relay closed it) before this goes.
    ~RelayManager()
    {
        if (session.valid())
            session.wait();
    }

    connectors::BridgeRegistry& registry() { return api.app->connectors->bridge(); }

    // One session on a thread of its own, until the relay ends it.
    void start() { session = std::async(std::launch::async, [this] { return bridge_entries::run_session(ctx); }); }
};

}  // namespace pelunox::test

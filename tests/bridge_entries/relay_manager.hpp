#pragma once
// A manager for the relay tests: the application's whole router on a test
// server over a real application state, and a relay session of that state
// against a fake relay on 127.0.0.1. Global events of the session reach the
// manager's own /api/events.

#include <future>
#include <thread>

#include "api/api_fixture.hpp"
#include "bridge_config/config.hpp"
#include "bridge_entries/session.hpp"
#include "connectors/manager.hpp"
#include "events/bus.hpp"

namespace pelunox::test {

// Polls until the condition holds or the time is up; whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct RelayManager {
    RoutedApi api;
    bridge_entries::RelayContext ctx;
    Locked<std::optional<std::string>> active_remote;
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

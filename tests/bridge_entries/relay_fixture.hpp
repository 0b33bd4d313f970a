#pragma once
// What the relayed-call, channel and start-up tests share: a plain HTTP call
// from the test (the relay's callers, test::http_call), and a manager's relay
// session run against a routing fake relay in a temporary data directory.

#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "api/test_http_client.hpp"
#include "bridge_config/config.hpp"
#include "bridge_entries/session.hpp"
#include "connectors/manager.hpp"
#include "support/fake_relay.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::test {

// One relay session of a manager (connector manager of its own, bridge.json
// pointing at the relay) on a thread; ends when the relay closes it.
class LiveSession {
public:
    explicit LiveSession(FakeRelay& relay, const std::function<void(bridge_config::BridgeConfig&)>& config = {})
        : relay_(relay)
    {
        ctx.data_dir = dir.path();
        ctx.connectors = manager.get();
        auto cfg = bridge_config::BridgeConfig::load(dir.path());
        cfg.local_port = relay.port();
        if (config)
            config(cfg);
        EXPECT_TRUE(cfg.save(dir.path()));
    }
    ~LiveSession() { stop(); }

    void start() { done_ = std::async(std::launch::async, [this] { return bridge_entries::run_session(ctx); }); }
    void stop()
    {
        if (!done_.valid())
            return;
        if (auto n = relay_.connection_of(bridge_config::BridgeConfig::load(dir.path()).service()))
            relay_.close(*n);
        done_.get();
    }

    TempDir dir;
    std::shared_ptr<connectors::ConnectorManager> manager = connectors::ConnectorManager::create(dir.path());
    bridge_entries::RelayContext ctx;

private:
    FakeRelay& relay_;
    std::future<bool> done_;
};

}  // namespace pelunox::test

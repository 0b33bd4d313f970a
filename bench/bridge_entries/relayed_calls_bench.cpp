// 100 concurrent relayed app-API calls: each caller thread sends one GET to
// the fake relay's webhook entry of a manager whose relay session replays it
// against a scripted local API; the reference sends the same 100 GETs to
// that API directly. The two are run alternately, and each figure is the
// median of its rounds (wall time of one round of 100 calls).

#include <cstdio>
#include <future>
#include <thread>

#include "api/test_http_client.hpp"
#include "bench_timing.hpp"
#include "bridge_config/config.hpp"
#include "bridge_entries/session.hpp"
#include "connectors/manager.hpp"
#include "support/fake_relay.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

namespace {

constexpr int kCalls = 100;
constexpr int kRounds = 15;

// One GET on a connection of its own; the status.
unsigned get(uint16_t port, const std::string& target, const std::string& secret)
{
    std::vector<std::pair<std::string, std::string>> headers;
    if (!secret.empty())
        headers.emplace_back("x-entry-secret", secret);
    return test::http_call(port, "GET", target, std::move(headers)).status;
}

// Wall time of kCalls concurrent GETs; every one must answer 200.
double round_ms(uint16_t port, const std::string& target, const std::string& secret)
{
    std::atomic<int> failed{0};
    double ms = bench::time_ms([&] {
        std::vector<std::thread> callers;
        for (int i = 0; i < kCalls; ++i)
            callers.emplace_back([&] {
                if (get(port, target, secret) != 200)
                    ++failed;
            });
        for (auto& t : callers)
            t.join();
    });
    if (failed)
        std::fprintf(stderr, "%d calls failed\n", failed.load());
    return ms;
}

}  // namespace

int main()
{
    test::ScriptedServer local;
    local.on_request([](const test::Received&) { return test::Reply::json(200, R"({"ok":true,"items":[1,2,3]})"); });
    test::FakeRelay relay("tok", "owner");
    test::TempDir dir;
    auto cfg = bridge_config::BridgeConfig::load(dir.path());
    cfg.local_port = relay.port();
    cfg.remote.service = "owner";
    cfg.remote.manager_token = "tok";
    cfg.share.enabled = true;
    if (!cfg.save(dir.path()))
        return 1;
    auto manager = connectors::ConnectorManager::create(dir.path());
    bridge_entries::RelayContext ctx;
    ctx.data_dir = dir.path();
    ctx.connectors = manager.get();
    ctx.api_base = [&] { return local.url(); };
    auto session = std::async(std::launch::async, [&] { return bridge_entries::run_session(ctx); });
    if (!relay.wait_for([&] { return manager->bridge().api_entry.get().has_value(); }))
        return 1;
    std::string target = "/webhook/" + *relay.entry_of("owner", "api") + "/api/items";
    std::string secret = bridge_config::BridgeConfig::load(dir.path()).share.api_secret;

    std::vector<double> relayed, direct;
    double load_before = bench::load_average();
    for (int r = 0; r < kRounds; ++r) {
        relayed.push_back(round_ms(relay.port(), target, secret));
        direct.push_back(round_ms(local.port(), "/api/items", ""));
    }
    double rel = bench::median(relayed), dir_ms = bench::median(direct);
    std::printf("%d concurrent calls, median of %d rounds (load %.2f -> %.2f)\n", kCalls, kRounds, load_before,
                bench::load_average());
    std::printf("  relayed: %8.2f ms\n  direct:  %8.2f ms\n  ratio:   %8.2f (goal: at most 3)\n", rel, dir_ms,
                rel / dir_ms);
    relay.close(*relay.connection_of("owner"));
    session.get();
    return 0;
}

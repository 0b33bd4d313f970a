// The relay's cost on loopback, call by call and event by event.
//
// Calls: a manager shares itself through the relay server of pelunox-bridge;
// one GET /api/health at a time goes to the relay's webhook entry (the relay
// hands it to the manager's session, the manager replays it against its own
// API and sends the answer back) and, alternately, the same GET goes to the
// manager's API directly. Each on a connection of its own.
//
// Events: one session event at a time is emitted; a reader of the manager's
// /api/sessions/{sid}/events and a caller subscribed to that session on the
// relay's socket entry both wait for it; each arrival is timed from the
// emit.
//
//   bridge_relay_program_bench [calls=400] [events=400]

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "bridge_entries/relay_manager.hpp"
#include "relay/relay.hpp"
#include "support/ports.hpp"

using namespace pelunox;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTick = "bench.tick";

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// When the latest tick reached a subscriber.
struct Arrival {
    std::mutex mu;
    std::condition_variable cv;
    int last = -1;
    Clock::time_point at;
    bool opened = false;
    void tick(int i)
    {
        {
            std::lock_guard lock(mu);
            last = i;
            at = Clock::now();
        }
        cv.notify_all();
    }
    void open()
    {
        {
            std::lock_guard lock(mu);
            opened = true;
        }
        cv.notify_all();
    }
    bool wait_open()
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return opened; });
    }
    std::optional<Clock::time_point> wait(int i)
    {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, 30s, [&] { return last >= i; }))
            return std::nullopt;
        return at;
    }
};

// The tick number in an event's text, or -1.
int tick_of(std::string_view text)
{
    size_t at = text.find("tick-");
    return at == std::string_view::npos ? -1 : std::atoi(std::string(text.substr(at + 5, 8)).c_str());
}

// A reader of one of the manager's event streams.
class LocalReader {
public:
    LocalReader(unsigned short port, const std::string& path, Arrival& arrival)
    {
        std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        thread_ = std::thread([this, url, &arrival] {
            block_on([](LocalReader* self, std::string url, Arrival& arrival) -> asio::awaitable<int> {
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
                        if (e.name == kTick)
                            arrival.tick(tick_of(e.data));
                        else if (e.name == "__heartbeat")
                            arrival.open();
                    }
                }
                co_return 0;
            }(this, url, arrival));
        });
    }
    ~LocalReader()
    {
        stop_.cancel();
        thread_.join();
    }

private:
    CancelToken stop_;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 400;
    const int events = argc > 2 ? std::atoi(argv[2]) : 400;
    const uint16_t port = test::free_port();
    const std::string token = bridge_config::generate_token();
    test::RelayManager owner{1, token, [&](bridge_config::BridgeConfig& c) {
                                 c.mode = "remote";
                                 c.remote.host = "127.0.0.1";
                                 c.remote.bridge_port = port;
                                 c.remote.deployed = true;
                                 c.remote.manager_token = token;
                                 c.share.enabled = true;
                             }};
    auto relay = relay::RelayServer::start({.bind_host = "127.0.0.1", .port = port, .manager_token = token});
    if (!relay) {
        std::fprintf(stderr, "%s\n", relay.error().message().c_str());
        return 1;
    }
    owner.start();
    if (!test::eventually([&] { return owner.registry().api_entry.get() && owner.registry().stream_entry.get(); })) {
        std::fprintf(stderr, "no entries assigned\n");
        return 1;
    }
    const std::string secret = bridge_config::BridgeConfig::load(owner.api.app->data_dir).share.api_secret;
    const std::string webhook = "/webhook/" + *owner.registry().api_entry.get() + "/api/health";

    std::vector<double> relayed, direct;
    for (int i = 0; i < calls; ++i) {
        relayed.push_back(bench::time_ms([&] {
            if (test::http_call(port, "GET", webhook, {{"x-entry-secret", secret}}).status != 200)
                throw std::runtime_error("a relayed call failed");
        }));
        direct.push_back(bench::time_ms([&] {
            if (test::http_call(owner.api.port(), "GET", "/api/health").status != 200)
                throw std::runtime_error("a direct call failed");
        }));
    }

    const std::string sid = owner.api.json("POST", "/api/sessions", R"({"title":"bench"})").value("id", "");
    Arrival local, through;
    std::vector<double> local_ms, relayed_ms;
    {
        LocalReader reader(owner.api.port(), "/api/sessions/" + sid + "/events", local);
        test::RelaySubscriber caller(port, "/socket/" + *owner.registry().stream_entry.get() + "?secret=" + secret,
                                     [&](std::string_view frame) {
                                         if (frame.find(R"("event":"bench.tick")") != std::string_view::npos)
                                             through.tick(tick_of(frame));
                                         else if (frame.find(R"("event":"__heartbeat")") != std::string_view::npos)
                                             through.open();
                                     });
        caller.send(to_compact_json(Json{{"type", "subscribe"}, {"sid", sid}}));
        // Both streams are open once their first heartbeat came: the
        // relay's own local stream opens a moment after its handle is
        // stored, and a tick emitted before would be lost to it.
        if (!local.wait_open() || !through.wait_open()) {
            std::fprintf(stderr, "streams did not open\n");
            return 1;
        }
        for (int i = 0; i < events + 20; ++i) {
            auto sent = Clock::now();
            events::emit(owner.api.app->events, sid, kTick, Json{{"text", fmt::format("tick-{:08}", i)}});
            auto a = local.wait(i), b = through.wait(i);
            if (!a || !b) {
                std::fprintf(stderr, "tick %d lost\n", i);
                return 1;
            }
            if (i >= 20) {
                local_ms.push_back(std::chrono::duration<double, std::milli>(*a - sent).count());
                relayed_ms.push_back(std::chrono::duration<double, std::milli>(*b - sent).count());
            }
        }
    }
    auto line = [](const char* what, const std::vector<double>& v) {
        fmt::print("  {:<34} median {:6.3f} ms   p90 {:6.3f} ms\n", what, bench::median(v), percentile(v, 0.9));
    };
    fmt::print("app-API call round trip, one at a time, {} calls each (load {:.2f}):\n", calls, bench::load_average());
    line("through the relay", relayed);
    line("directly", direct);
    fmt::print("  relay overhead per call: {:.3f} ms (goal: at most 2 ms)\n", bench::median(relayed) - bench::median(direct));
    fmt::print("session event latency from emit, one at a time, {} events:\n", events);
    line("caller on the relay's socket entry", relayed_ms);
    line("reader of the local stream", local_ms);
    fmt::print("  relay overhead per event: {:.3f} ms (goal: at most 2 ms)\n",
               bench::median(relayed_ms) - bench::median(local_ms));
    relay->reset();  // the session ends with the relay
    return 0;
}

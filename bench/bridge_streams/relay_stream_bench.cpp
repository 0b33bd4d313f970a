// Event throughput of a relayed stream against the local stream it reads:
// a manager that shares itself through the fake relay emits one session's
// events, a window of them at a time; one run counts them at a reader of the session's
// /api/sessions/{sid}/events, the next at a caller subscribed to that
// session on the relay's socket entry (the manager reads the same local
// stream, sends each event up its relay session, the relay hands it to the
// caller's socket). The two alternate, each with a fresh subscriber, so
// both see the same load. Goal: the relayed stream at least half as fast.
//
//   relay_stream_bench [events=20000] [rounds=9] [window=2000]

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "bridge_entries/relay_manager.hpp"
#include "support/fake_relay.hpp"

using namespace pelunox;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTick = "bench.tick";

// Counts the ticks that reached a subscriber; waits for a count.
struct Counter {
    std::mutex mu;
    std::condition_variable cv;
    size_t n = 0;
    void add()
    {
        {
            std::lock_guard lock(mu);
            ++n;
        }
        cv.notify_all();
    }
    // Waits until at least `count` arrived; the count then, 0 on a timeout.
    size_t wait_for(size_t count)
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return n >= count; }) ? n : 0;
    }
};

// A reader of one of the manager's event streams that counts ticks.
class LocalReader {
public:
    LocalReader(unsigned short port, const std::string& path, Counter& ticks, Counter& opened)
    {
        std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        thread_ = std::thread([this, url, &ticks, &opened] {
            block_on([](LocalReader* self, std::string url, Counter& ticks, Counter& opened) -> asio::awaitable<int> {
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
                            ticks.add();
                        else if (e.name == "__heartbeat")
                            opened.add();
                    }
                }
                co_return 0;
            }(this, url, ticks, opened));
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

// Emits `events` ticks to the session, keeping at most `window` of them
// on their way at any time, so no stream's queue (4096 events) overflows;
// the time until the last one arrived.
double emit_ms(app::AppState& app, const std::string& sid, Counter& ticks, int events, int window)
{
    return bench::time_ms([&] {
        size_t arrived = 0;
        for (int sent = 0; sent < events;) {
            while (sent < events && sent - arrived < static_cast<size_t>(window)) {
                events::emit(app.events, sid, kTick, Json{{"i", sent}, {"text", "رویداد شماره"}});
                ++sent;
            }
            // Room for a quarter of the window before sending again.
            arrived = ticks.wait_for(std::min<size_t>(events, sent - window * 3 / 4));
            if (!arrived)
                throw std::runtime_error(fmt::format("ticks lost: {} sent", sent));
        }
        if (!ticks.wait_for(events))
            throw std::runtime_error("ticks lost at the end");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    int events = argc > 1 ? std::atoi(argv[1]) : 20000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    int window = argc > 3 ? std::atoi(argv[3]) : 2000;

    test::FakeRelay relay{"tok", "pelunox"};
    test::RelayManager owner{relay.port(), "tok", [](bridge_config::BridgeConfig& c) { c.share.enabled = true; }};
    owner.start();
    if (!test::eventually([&] { return owner.registry().stream_entry.get().has_value(); })) {
        std::fprintf(stderr, "no stream entry assigned\n");
        return 1;
    }
    const std::string target = "/socket/" + *owner.registry().stream_entry.get() +
                               "?secret=" + bridge_config::BridgeConfig::load(owner.api.app->data_dir).share.api_secret;

    const std::string sid = owner.api.json("POST", "/api/sessions", R"({"title":"bench"})").value("id", "");
    const Json subscribe{{"type", "subscribe"}, {"sid", sid}};

    std::vector<double> local_rate, relayed_rate;
    for (int r = 0; r < rounds; ++r) {
        {
            Counter ticks, opened;
            LocalReader reader(owner.api.port(), "/api/sessions/" + sid + "/events", ticks, opened);
            opened.wait_for(1);
            local_rate.push_back(events / emit_ms(*owner.api.app, sid, ticks, events, window) * 1000.0);
        }
        {
            Counter ticks, opened;
            // The caller only counts: it looks for the event name in the
            // frame's text, as the local reader looks at its lines.
            test::RelaySubscriber caller(relay.port(), target, [&](std::string_view frame) {
                if (frame.find(R"("event":"bench.tick")") != std::string_view::npos)
                    ticks.add();
                else if (frame.find(R"("event":"__heartbeat")") != std::string_view::npos)
                    opened.add();
            });
            caller.send(to_compact_json(subscribe));
            opened.wait_for(1);
            relayed_rate.push_back(events / emit_ms(*owner.api.app, sid, ticks, events, window) * 1000.0);
        }
        // The closed socket stops the relay before the next round.
        test::eventually([&] { return owner.registry().relays.get().empty(); });
    }
    double l = bench::median(local_rate), rl = bench::median(relayed_rate);
    fmt::print("relayed session event stream: {:.0f} events/s, local /api/sessions/{{sid}}/events: {:.0f} events/s, ratio {:.2f} "
               "(goal >= 0.5), {} events, at most {} on their way, median of {} rounds, load {:.2f}\n",
               rl, l, rl / l, events, window, rounds, bench::load_average());
    relay.close(0);
    return 0;
}

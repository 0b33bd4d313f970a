// Inbound messages per second through the whole road: N messages from N
// senders on one channel go through the router to staff turns of one
// member, each turn one step against the scripted provider on 127.0.0.1.
// Printed beside it, the provider's own time: the same N step requests
// sent to the scripted server straight, by 8 clients at once, in the same
// run. The pacer's quiet time (1 s) is part of each message's way in and
// is stated apart.
//
//   inbound_bench throughput [messages, default 200]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/test_http_client.hpp"
#include "bench_timing.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "inbound/road.hpp"
#include "staff/turn_world.hpp"
#include "support/eventually.hpp"

using namespace pelunox;
using namespace std::chrono_literals;
using staff::testing::final_answer;
using staff::testing::ModelScript;

namespace {

size_t steps_seen(const ModelScript& model) { return model.requests(ModelScript::Kind::Step).size(); }

// Seconds for `n` step requests sent straight to the provider by 8 clients.
double provider_alone(ModelScript& model, int n, const std::string& body)
{
    for (int i = 0; i < n; ++i)
        model.step(final_answer("Noted."));
    std::atomic<int> next = 0;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            while (next.fetch_add(1) < n)
                (void)test::http_call(model.server.port(), "POST", "/v1/chat/completions",
                                      {{"Content-Type", "application/json"}}, body);
        });
    for (auto& t : clients)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int throughput_bench_main(int argc, char** argv)
{
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    staff::testing::StaffWorld w;
    w.member("ana");
    connectors::Channel channel = connectors::Channel::discovered("bench", "generic-webhook", "Bench", Json::object());
    channel.routing.mode = "staff";
    channel.routing.default_staff = "ana";
    if (!w.app->connectors->channels().lock()->put(channel)) {
        std::fprintf(stderr, "could not store the channel\n");
        return 1;
    }
    for (int i = 0; i < n; ++i)
        w.model.step(final_answer("Noted."));
    inbound::start_inbound_road(w.state, nullptr, w.app->connectors->subscribe_inbound(), 1s);

    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        connectors::InboundMessage m;
        m.channel_id = "bench";
        m.peer = fmt::format("sender-{}", i);
        m.text = fmt::format("message {}", i);
        m.platform_msg_id = fmt::format("bench:{}", i);
        w.app->connectors->publish_inbound(std::move(m));
    }
    const bool all = test::eventually([&] { return steps_seen(w.model) >= size_t(n); }, 600s);
    const double road = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!all) {
        std::fprintf(stderr, "only %zu of %d messages reached a turn\n", steps_seen(w.model), n);
        return 1;
    }
    const std::string body = w.model.requests(ModelScript::Kind::Step).front().dump();
    const double alone = provider_alone(w.model, n, body);

    std::printf("inbound road: %d messages from %d senders to staff turns in %.2f s: %.1f messages/s "
                "(1 s of pacer quiet time included)\n",
                n, n, road, n / road);
    std::printf("provider alone: the same %d step requests by 8 clients in %.2f s: %.1f requests/s\n", n, alone,
                n / alone);
    std::printf("load average %.1f\n", bench::load_average());
    return 0;
}

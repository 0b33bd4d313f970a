// Timing program: the reuse path of ensure_started and a tool call through
// dispatch_tool, each beside a reference measured in the same run.
//
//   plugins_service_bench [iterations]
//
// 1. ensure_started of a running service plugin, against one health probe
//    of the same service (what a reuse would cost if it asked over HTTP).
// 2. dispatch_tool("echo") to the node test service (owner lookup, start
//    check, POST /tools/echo, reply text), against curl posting the same
//    body to the same route: one curl process making all the requests, once
//    over one kept-alive connection (as plugin calls in a row share theirs)
//    and once with a connection per request.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "platform/process.hpp"
#include "plugin_fixture.hpp"
#include "plugins/dispatch.hpp"
#include "plugins/ports.hpp"

using namespace pelunox;
using namespace pelunox::plugins;
using Clock = std::chrono::steady_clock;

namespace {

template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> work)
{
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    io.run();
    return future.get();
}

double micros(Clock::duration d, int n) { return std::chrono::duration<double, std::micro>(d).count() / n; }

}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    plugins::test::PluginHome home;
    home.add({.name = "svc", .runtime = "node", .tools = R"([{"name": "echo"}])"});
    auto mgr = home.open();
    boost::asio::io_context io;
    auto url = run(io, mgr->ensure_started("svc"));
    if (!url) {
        std::fprintf(stderr, "start failed: %s\n", url.error().message().c_str());
        return 1;
    }
    const uint16_t port = mgr->get("svc")->state_copy().port;

    // 1. reuse
    auto t0 = Clock::now();
    for (int i = 0; i < n * 10; ++i)
        if (!run(io, mgr->ensure_started("svc")))
            return 1;
    const double reuse = micros(Clock::now() - t0, n * 10);
    t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        (void)run(io, probe_healthy(port));
    const double probe = micros(Clock::now() - t0, n);
    fmt::print("ensure_started of a running service: {:.2f} us per call (goal <= 200 us); "
               "one health probe of the same service: {:.1f} us\n",
               reuse, probe);

    // 2. a tool call
    const Json args = {{"city", "Oslo"}, {"days", 3}};
    for (int i = 0; i < 50; ++i)  // warm up node's JIT
        (void)run(io, dispatch_tool(mgr, "echo", args, nullptr));
    // Five rounds, each ours then curl; the machine is shared, so the
    // figures are the medians of the rounds.
    // curl as it runs by default (one kept-alive connection for all
    // requests), and with one connection per request.
    auto curl_config = [&](const std::string& file, bool close_each) {
        const fs::path config = home.data() / file;
        std::ofstream out(config);
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                out << "next\n";
            out << fmt::format("url = \"{}/tools/echo\"\nrequest = \"POST\"\nheader = \"Content-Type: "
                               "application/json\"\n{}data = \"{}\"\noutput = \"/dev/null\"\nsilent\n",
                               *url, close_each ? "header = \"Connection: close\"\n" : "",
                               "{\\\"city\\\":\\\"Oslo\\\",\\\"days\\\":3}");
        }
        platform::SpawnOptions o;
        o.program = "curl";
        o.args = {"-K", config.string()};
        return o;
    };
    const platform::SpawnOptions keep = curl_config("keep.cfg", false);
    const platform::SpawnOptions close = curl_config("close.cfg", true);
    auto time_curl = [&](const platform::SpawnOptions& o) -> std::optional<double> {
        auto start = Clock::now();
        auto r = platform::run_captured(o, {});
        if (!r || !r->status || !r->status->success())
            return std::nullopt;
        return micros(Clock::now() - start, n);
    };
    std::vector<double> ours, kept, fresh, ratio_kept, ratio_fresh;
    for (int round = 0; round < 5; ++round) {
        t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            if (run(io, dispatch_tool(mgr, "echo", args, nullptr)).starts_with("Error"))
                return 1;
        ours.push_back(micros(Clock::now() - t0, n));
        auto a = time_curl(keep);
        auto b = time_curl(close);
        if (!a || !b) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        kept.push_back(*a);
        fresh.push_back(*b);
        ratio_kept.push_back(ours.back() / *a);
        ratio_fresh.push_back(ours.back() / *b);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    fmt::print("tool call through dispatch_tool: {:.1f} us per call (kept-alive connection)\n"
               "  curl, one kept-alive connection: {:.1f} us per request, ratio {:.2f} (goal <= 1.5)\n"
               "  curl, one connection per request: {:.1f} us per request, ratio {:.2f}\n"
               "  (medians of 5 rounds of {} calls)\n",
               median(ours), median(kept), median(ratio_kept), median(fresh), median(ratio_fresh), n);
    return 0;
}

// Timing program: the reuse path of ensure_started and a tool call through
// dispatch_tool, each beside a reference measured in the same run.
//
//   plugins_service_bench [iterations]
//
// 1. ensure_started of a running service plugin, against one health probe
//    of the same service (what a reuse would cost if it asked over HTTP).
// 2. dispatch_tool("echo") to the node test service (owner lookup, start
//    check, POST /tools/echo, reply text), against curl posting the same
//    body to the same route: one curl process making all the requests over
//    one kept-alive connection, so the figure is curl's cost per request.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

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
    t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        if (run(io, dispatch_tool(mgr, "echo", args, nullptr)).starts_with("Error"))
            return 1;
    const double ours = micros(Clock::now() - t0, n);

    const fs::path config = home.data() / "curl.cfg";
    {
        std::ofstream out(config);
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                out << "next\n";
            out << fmt::format("url = \"{}/tools/echo\"\nrequest = \"POST\"\nheader = \"Content-Type: "
                               "application/json\"\ndata = \"{}\"\noutput = \"/dev/null\"\nsilent\n",
                               *url, "{\\\"city\\\":\\\"Oslo\\\",\\\"days\\\":3}");
        }
    }
    platform::SpawnOptions o;
    o.program = "curl";
    o.args = {"-K", config.string()};
    t0 = Clock::now();
    auto r = platform::run_captured(o, {});
    const double curl = micros(Clock::now() - t0, n);
    if (!r || !r->status || !r->status->success()) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
    }
    fmt::print("tool call through dispatch_tool: {:.1f} us per call; curl on the same route: {:.1f} us per "
               "request; ratio {:.2f} (goal <= 1.5)\n",
               ours, curl, ours / curl);
    return 0;
}

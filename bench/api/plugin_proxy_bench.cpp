// A GET through the plugin route (/api/plugins/echo/api/items) against the
// same GET sent straight to the plugin's python3 service, alternating in one
// run so both see the same load. Goal: the proxied call within 2x.
//
//   api_bench plugin_proxy [calls=200] [rounds=5]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/plugin_fixture.hpp"
#include "bench_timing.hpp"

using namespace pelunox;

int plugin_proxy_bench_main(int argc, char** argv)
{
    int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    test::PluginApi api([](const std::filesystem::path& dir) { test::write_plugin(dir, "echo"); });
    // Start the service once; every measured call finds it running.
    if (api.call("GET", "/api/plugins/echo/api/items").status != 200) {
        std::fprintf(stderr, "plugin did not start\n");
        return 1;
    }
    unsigned short plugin_port = api.manager->get("echo")->state_copy().port;

    std::vector<double> proxied, direct;
    for (int r = 0; r < rounds; ++r) {
        proxied.push_back(bench::time_ms([&] {
                              for (int i = 0; i < calls; ++i)
                                  api.call("GET", "/api/plugins/echo/api/items?x=1");
                          }) /
                          calls);
        direct.push_back(bench::time_ms([&] {
                             for (int i = 0; i < calls; ++i)
                                 test::http_call(plugin_port, "GET", "/items?x=1");
                         }) /
                         calls);
    }
    double p = bench::median(proxied), d = bench::median(direct);
    fmt::print("plugin proxy GET: {:.3f} ms/call, direct to the service: {:.3f} ms/call, ratio {:.2f} "
               "(goal <= 2.0), load {:.2f}\n",
               p, d, p / d, bench::load_average());
    return 0;
}

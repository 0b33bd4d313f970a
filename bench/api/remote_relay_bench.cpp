// A GET relayed from A in remote mode through the relay's webhook entry to
// B (A -> relay -> B's relay session -> B's API and back) against the same
// GET sent straight to B, alternating in one run so both see the same load.
// Goal: the relayed call within 3x.
//
//   remote_relay_bench [calls=200] [rounds=5]

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "api/two_managers.hpp"
#include "bench_timing.hpp"

using namespace pelunox;

int main(int argc, char** argv)
{
    int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    test::TwoManagers m;
    m.b.api.call("POST", "/api/sessions", R"({"title":"bench"})");
    if (m.a.call("GET", "/api/sessions").status != 200 || m.b.api.call("GET", "/api/sessions").status != 200) {
        std::fprintf(stderr, "the GET does not answer 200\n");
        return 1;
    }

    // The relay's own share of the relayed call: the GET sent by the bench
    // straight to B's webhook entry.
    std::string webhook = "/webhook/" + *m.relay.entry_of("bee", "api") + "/api/sessions";
    std::vector<std::pair<std::string, std::string>> secret = {
        {"x-entry-secret", m.a.app->connectors->bridge().shares.get()[0]["api_secret"].get<std::string>()}};

    std::vector<double> relayed, direct, via_webhook;
    for (int r = 0; r < rounds; ++r) {
        relayed.push_back(bench::time_ms([&] {
                              for (int i = 0; i < calls; ++i)
                                  m.a.call("GET", "/api/sessions");
                          }) /
                          calls);
        direct.push_back(bench::time_ms([&] {
                             for (int i = 0; i < calls; ++i)
                                 m.b.api.call("GET", "/api/sessions");
                         }) /
                         calls);
        via_webhook.push_back(bench::time_ms([&] {
                                  for (int i = 0; i < calls; ++i)
                                      test::http_call(m.relay.port(), "GET", webhook, secret);
                              }) /
                              calls);
    }
    double rel = bench::median(relayed), d = bench::median(direct);
    fmt::print("relayed GET A -> relay -> B: {:.3f} ms/call, same GET to B: {:.3f} ms/call, ratio {:.2f} "
               "(goal <= 3.0); the GET sent to the relay's webhook entry: {:.3f} ms/call; load {:.2f}\n",
               rel, d, rel / d, bench::median(via_webhook), bench::load_average());
    return 0;
}

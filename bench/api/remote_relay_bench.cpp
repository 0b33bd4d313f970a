// A GET relayed from A in remote mode through the relay's webhook entry to
// B (A -> relay -> B's relay session -> B's API and back) against the same
// GET sent straight to B, alternating call by call so both see the same
// load. Both go through the same client (a fresh connection per call).
// Goal: the relayed call within 3x.
//
//   api_bench remote_relay [calls=200] [rounds=5]

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "api/two_managers.hpp"
#include "bench_timing.hpp"

using namespace pelunox;

int remote_relay_bench_main(int argc, char** argv)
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

    // One call of each kind in turn, the order rotating, each timed on its
    // own: a stall of the shared machine then hits one call of one kind,
    // and the medians of the single calls show the path, not the stalls.
    // The round means (median over the rounds) are printed beside them.
    std::vector<std::function<void()>> kinds = {
        [&] { m.a.call("GET", "/api/sessions"); },
        [&] { m.b.api.call("GET", "/api/sessions"); },
        [&] { test::http_call(m.relay.port(), "GET", webhook, secret); },
    };
    std::vector<std::vector<double>> single(kinds.size()), means(kinds.size());
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> sum(kinds.size(), 0);
        for (int i = 0; i < calls; ++i)
            for (size_t k = 0; k < kinds.size(); ++k) {
                size_t kind = (k + i) % kinds.size();
                double t = bench::time_ms(kinds[kind]);
                single[kind].push_back(t);
                sum[kind] += t;
            }
        for (size_t k = 0; k < kinds.size(); ++k)
            means[k].push_back(sum[k] / calls);
    }
    double rel = bench::median(single[0]), d = bench::median(single[1]);
    fmt::print("median call: relayed GET A -> relay -> B {:.3f} ms, same GET to B {:.3f} ms, ratio {:.2f} "
               "(goal <= 3.0); the GET sent to the relay's webhook entry {:.3f} ms\n",
               rel, d, rel / d, bench::median(single[2]));
    fmt::print("round means: relayed {:.3f} ms, to B {:.3f} ms, ratio {:.2f}; webhook {:.3f} ms; load {:.2f}\n",
               bench::median(means[0]), bench::median(means[1]), bench::median(means[0]) / bench::median(means[1]),
               bench::median(means[2]), bench::load_average());
    return 0;
}

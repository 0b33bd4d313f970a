// Creating staff through the API under load: 1,000 members created by 50
// clients at once (20 each, one connection per request), then the next
// 1,000 the same way (goal: the second thousand no slower than the first).
// The reference is the store alone: the same 2,000 creates straight into a
// staff store of their own, in the same run, by thousands.
//
//   staff_create_bench [members per round, default 1000]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/api_fixture.hpp"
#include "bench_timing.hpp"
#include "staff/staff.hpp"
#include "staff/staff_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

namespace {

constexpr int kClients = 50;

struct Round {
    double seconds = 0;
    double median_ms = 0;
    std::size_t last_answer_bytes = 0;
    int failed = 0;
};

Round create_round(test::RoutedApi& api, int first, int count)
{
    std::vector<std::vector<double>> times(kClients);
    std::atomic<int> failed = 0;
    std::atomic<std::size_t> last_bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = c; i < count; i += kClients) {
                Json body{{"name", fmt::format("member-{:05}", first + i)}, {"title", fmt::format("Member {}", i)}};
                test::HttpResult res;
                times[c].push_back(bench::time_ms([&] { res = api.call("POST", "/api/staff", body.dump()); }));
                if (res.status != 200)
                    ++failed;
                last_bytes = res.body.size();
            }
        });
    }
    for (auto& t : clients)
        t.join();
    Round r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<double> all;
    for (auto& v : times)
        all.insert(all.end(), v.begin(), v.end());
    r.median_ms = bench::median(all);
    r.failed = failed;
    r.last_answer_bytes = last_bytes;
    return r;
}

double store_round(staff::StaffStore& store, int first, int count)
{
    return bench::time_ms([&] {
               for (int i = 0; i < count; ++i) {
                   staff::StaffWriteRequest req;
                   req.name = fmt::format("member-{:05}", first + i);
                   req.title = fmt::format("Member {}", i);
                   (void)store.create(req);
               }
           }) /
           1000.0;
}

}  // namespace

int main(int argc, char** argv)
{
    int per_round = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::printf("load average %.2f\n", bench::load_average());

    test::TempDir ref_dir;
    staff::StaffStore store(ref_dir.path());
    double ref_first = store_round(store, 0, per_round);
    double ref_second = store_round(store, per_round, per_round);

    test::RoutedApi api;
    Round first = create_round(api, 0, per_round);
    Round second = create_round(api, per_round, per_round);

    std::printf("POST /api/staff, %d clients: first %d: %.2f s (median %.1f ms per create, %d failed); "
                "next %d: %.2f s (median %.1f ms, %d failed); last answer %zu bytes\n",
                kClients, per_round, first.seconds, first.median_ms, first.failed, per_round, second.seconds,
                second.median_ms, second.failed, second.last_answer_bytes);
    std::printf("reference, the staff store alone: first %d: %.2f s; next %d: %.2f s\n", per_round, ref_first,
                per_round, ref_second);
    std::printf("second / first: %.2f (goal <= 1)\n", second.seconds / first.seconds);
    return first.failed + second.failed == 0 ? 0 : 1;
}

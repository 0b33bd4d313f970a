// Creating staff through the API under load: 1,000 members created by 50
// clients at once (20 each, one connection per request), then the next
// 1,000 the same way (goal: the second thousand no slower than the first).
// The reference is the store alone: the same creates straight into a staff
// store of its own, by thousands, each thousand just before the API's, so
// that both meet the same disk.
//
// After each thousand, where a write's time goes at that size, each part
// alone: the catalogue's answer text as a write answer takes it, and one
// client's changes of a member's title (PUT /api/staff/{name}: a durable
// write and a whole answer) one after another, beside the same changes
// straight into the store.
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
#include "api/staff_catalogue.hpp"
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

// Where one write's time goes with the members there are now.
struct Parts {
    double answer_ms = 0;     // the catalogue's answer text, copied out
    double put_ms = 0;        // one client's PUT, answer read
    double store_put_ms = 0;  // the same change straight into the store
};

Parts parts(test::RoutedApi& api, staff::StaffStore& store, int round)
{
    constexpr int kTimes = 50;
    Parts p;
    auto catalogue = api::staff_routes::staff_catalogue(api.state);
    std::vector<double> answers, puts, store_puts;
    for (int i = 0; i < kTimes; ++i)
        answers.push_back(bench::time_ms([&] { (void)catalogue->answer().joined(); }));
    for (int i = 0; i < kTimes; ++i) {
        const std::string name = fmt::format("member-{:05}", i);
        const std::string title = fmt::format("Member {} after round {}", i, round);
        Json body{{"name", name}, {"title", title}};
        puts.push_back(bench::time_ms([&] { (void)api.call("PUT", "/api/staff/" + name, body.dump()); }));
        staff::StaffWriteRequest req;
        req.title = title;
        store_puts.push_back(bench::time_ms([&] { (void)store.update(name, req); }));
    }
    p.answer_ms = bench::median(answers);
    p.put_ms = bench::median(puts);
    p.store_put_ms = bench::median(store_puts);
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    int per_round = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::printf("load average %.2f\n", bench::load_average());

    test::TempDir ref_dir;
    staff::StaffStore store(ref_dir.path());
    test::RoutedApi api;

    double ref_first = store_round(store, 0, per_round);
    Round first = create_round(api, 0, per_round);
    Parts at_first = parts(api, store, 1);
    double ref_second = store_round(store, per_round, per_round);
    Round second = create_round(api, per_round, per_round);
    Parts at_second = parts(api, store, 2);

    std::printf("POST /api/staff, %d clients: first %d: %.2f s (median %.1f ms per create, %d failed); "
                "next %d: %.2f s (median %.1f ms, %d failed); last answer %zu bytes\n",
                kClients, per_round, first.seconds, first.median_ms, first.failed, per_round, second.seconds,
                second.median_ms, second.failed, second.last_answer_bytes);
    std::printf("reference, the staff store alone: first %d: %.2f s; next %d: %.2f s\n", per_round, ref_first,
                per_round, ref_second);
    for (const auto& [members, p] : {std::pair{per_round, at_first}, std::pair{2 * per_round, at_second}})
        std::printf("at %d members, medians: catalogue answer text %.3f ms; one client's PUT %.2f ms, "
                    "the store's own update %.2f ms\n",
                    members, p.answer_ms, p.put_ms, p.store_put_ms);
    std::printf("second / first: %.2f (goal <= 1); the store alone: %.2f\n", second.seconds / first.seconds,
                ref_second / ref_first);
    return first.failed + second.failed == 0 ? 0 : 1;
}

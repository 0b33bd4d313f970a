// Team-room speed:
//  - post_message into one room of 200 whose log holds 10,000 lines (goal:
//    <= 2 ms), against the bare append of the same line to the log;
//  - one time-loop pass over 200 rooms with an interval and a cron trigger
//    each (goal: <= 20 ms), against listing the 200 rooms alone.
// The rooms have no members, so a post starts no member turn.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "api/state.hpp"
#include "app/app_state.hpp"
#include "groups/group_store.hpp"
#include "groups/run/post.hpp"
#include "groups/run/triggers.hpp"
#include "stores/ids.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

namespace {

struct Rooms {
    explicit Rooms(int count, bool triggers)
    {
        auto store = app->groups().lock();
        for (int i = 0; i < count; ++i) {
            groups::Group g;
            g.id = fmt::format("room-{:03}", i);
            g.title = fmt::format("Room {}", i);
            g.created_at = stores::now_iso();
            if (triggers)
                g.triggers = {{"tick", "interval", "Tick", Json{{"every_secs", 3600}}, true},
                              {"nine", "schedule", "Nine", Json{{"cron", "0 9 * * *"}}, true}};
            (void)store->save(g);
        }
        // A 10,000-line log in the first room.
        std::ofstream log(store->messages_path("room-000"));
        for (int i = 0; i < 10'000; ++i) {
            groups::GroupMessage m{fmt::format("m{:05}", i), "room-000", "admin", "admin",
                                   "a message of ordinary length for the log", stores::now_iso(), Json::object()};
            log << to_compact_json(m.to_json()) << "\n";
        }
    }
    test::TempDir dir;
    boost::asio::io_context io;
    std::shared_ptr<app::AppState> app = app::AppState::new_in_dir(dir.path());
    api::ApiState state = api::ApiState::create(app, io.get_executor());
};

void BM_PostMessage(benchmark::State& s)
{
    Rooms rooms(200, false);
    for (auto _ : s) {
        auto posted = groups::run::post_message(rooms.state, "room-000", "admin", "admin", "hello there",
                                                Json{{"silent", true}});
        benchmark::DoNotOptimize(posted);
    }
}
BENCHMARK(BM_PostMessage)->Unit(benchmark::kMillisecond);

// The same post into a room whose previous post has settled (its room
// record's durable write done): what a caller waits for.
void BM_PostMessageSettled(benchmark::State& s)
{
    Rooms rooms(200, false);
    for (auto _ : s) {
        auto posted = groups::run::post_message(rooms.state, "room-000", "admin", "admin", "hello there",
                                                Json{{"silent", true}});
        benchmark::DoNotOptimize(posted);
        s.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.ResumeTiming();
    }
}
BENCHMARK(BM_PostMessageSettled)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_AppendOnly(benchmark::State& s)
{
    Rooms rooms(200, false);
    for (auto _ : s) {
        groups::GroupMessage m{stores::new_id(), "room-000", "admin", "admin", "hello there", stores::now_iso(),
                               Json{{"silent", true}}};
        auto added = rooms.app->groups().lock()->add_message(m);
        benchmark::DoNotOptimize(added);
    }
}
BENCHMARK(BM_AppendOnly)->Unit(benchmark::kMillisecond);

void BM_TimeLoopPass(benchmark::State& s)
{
    Rooms rooms(200, true);
    groups::run::TimeLoop loop(rooms.state);
    auto now = std::chrono::system_clock::now();
    loop.run_pass(now);  // baselines
    for (auto _ : s) {
        now += std::chrono::seconds(10);
        benchmark::DoNotOptimize(loop.run_pass(now));
    }
}
BENCHMARK(BM_TimeLoopPass)->Unit(benchmark::kMillisecond);

void BM_ListRooms(benchmark::State& s)
{
    Rooms rooms(200, true);
    for (auto _ : s)
        benchmark::DoNotOptimize(rooms.app->groups().lock()->list());
}
BENCHMARK(BM_ListRooms)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

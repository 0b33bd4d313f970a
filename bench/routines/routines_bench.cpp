// Routine list speed: GET /api/routines over a real socket with 200 routines,
// one of them with a cron that never fires ("0 0 31 2 *"), every next run
// computed afresh (goal: <= 50 ms). References in the same run: the same list
// with 200 daily routines only, and GET /api/health.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "routines/store.hpp"
#include "support/temp_env.hpp"

using namespace pelunox;

namespace {

// Times GET requests against an in-process server whose data lives in a temporary directory.
// ListServer saves 200 routines before it starts the server, and run_get then repeats one request
// and checks its status. Members stand in dependency order: the server is declared last, so it is
// destroyed first, while the state, app, io context and directory set up before it still exist.
struct ListServer {
    test::TempDataDir dir;
    boost::asio::io_context io;
    std::shared_ptr<app::AppState> app = app::AppState::new_in_dir(dir.path);
    api::ApiState state = api::ApiState::create(app, io.get_executor());
    std::unique_ptr<test::TestServer> server;

    explicit ListServer(bool never_firing)
    {
        // tzset makes the C library pick up the new TZ, so local times do not depend on the
        // machine's own zone.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        std::vector<routines::Routine> list;
        for (int i = 0; i < 200; ++i) {
            routines::Routine r;
            r.id = fmt::format("{:012x}", i);
            r.title = fmt::format("Routine {}", i);
            r.prompt = std::string(300, 'p');
            // With never_firing set, routine 100 gets 31 February, a date that does not exist; the
            // other 199 are due at 09:00 from Monday to Friday.
            r.cron = never_firing && i == 100 ? "0 0 31 2 *" : "0 9 * * 1-5";
            // Spreads the creation times one second apart: i = 199 gives 00:03:19.
            r.created_at = fmt::format("2026-01-01T00:{:02}:{:02}+00:00", i / 60, i % 60);
            list.push_back(std::move(r));
        }
        (void)routines::save(app->data_dir, list);
        server = std::make_unique<test::TestServer>(std::move(*api::router(state)));
    }
};

void run_get(benchmark::State& state, ListServer& s, const char* target)
{
    for (auto _ : state) {
        auto r = test::http_call(s.server->port, "GET", target);
        // SkipWithError does not leave the loop body; it ends the loop before the next iteration.
        if (r.status != 200)
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(r.body);
    }
}

void BM_ListWithNeverFiringRoutine(benchmark::State& state)
{
    ListServer s(true);
    run_get(state, s, "/api/routines");
}
// Wall-clock time counts the wait on the socket, which the CPU time of the calling thread would
// miss.
BENCHMARK(BM_ListWithNeverFiringRoutine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListDailyRoutinesOnly(benchmark::State& state)
{
    ListServer s(false);
    run_get(state, s, "/api/routines");
}
BENCHMARK(BM_ListDailyRoutinesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Health(benchmark::State& state)
{
    ListServer s(false);
    run_get(state, s, "/api/health");
}
BENCHMARK(BM_Health)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// How soon a cancelled transfer ends: the time from CancelToken::cancel() to
// the client's answer, while the server withholds the headers and in the
// middle of a body it never finishes. A whole small exchange on the same
// client is the reference. (The tests only check that cancelling ends a
// transfer; the latency is measured here.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/client.hpp"
#include "support/scripted_server.hpp"

using namespace pelunox;
using namespace std::chrono_literals;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using Clock = std::chrono::steady_clock;

namespace {

// Spawns the work on io and drives the context on the calling thread until nothing is left to run,
// so the future is ready when get() is reached. An exception that leaves the coroutine is rethrown
// there.
template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> work)
{
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    // A run() that ends for lack of work leaves the context stopped. Without this call the next
    // iteration's run() would return at once and get() would block on a future nobody completes.
    io.restart();
    io.run();
    return future.get();
}

http::Request get(std::string url, std::optional<CancelToken> cancel = std::nullopt)
{
    http::Request r;
    r.url = std::move(url);
    r.cancel = std::move(cancel);
    return r;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_WholeSmallExchange(benchmark::State& state)
{
    ScriptedServer server;
    server.on_request([](const test::Received&) { return Reply::text(200, "ok"); });
    boost::asio::io_context io;
    http::Client client(io.get_executor());
    for (auto _ : state) {
        auto start = Clock::now();
        auto out = run(io, client.fetch(get(server.url())));
        state.SetIterationTime(seconds(Clock::now() - start));
        if (!out)
            state.SkipWithError("the exchange failed");
    }
}

void BM_CancelBeforeTheHeaders(benchmark::State& state)
{
    ScriptedServer server;
    server.on_request([](const test::Received&) { return Reply::text(200, "late").delay_head(60s); });
    boost::asio::io_context io;
    http::Client client(io.get_executor());
    // One server serves all the iterations, so the number of requests to wait for goes up by one
    // each time: the third iteration waits for 3.
    size_t sent = 0;
    for (auto _ : state) {
        CancelToken token;
        Clock::time_point cancelled_at;
        // The init-capture raises sent on this thread, before the new thread starts.
        std::thread canceller([&, want = ++sent] {
            server.wait_for_requests(want, 20s);
            // Stamped before the call, so the cost of cancel() itself is counted.
            cancelled_at = Clock::now();
            token.cancel();
        });
        auto out = run(io, client.send(get(server.url(), token)));
        // Taken before the join, which would otherwise add the other thread's ending to the
        // figure.
        auto ended_at = Clock::now();
        // Only after the join may cancelled_at be read here, since the other thread writes it.
        canceller.join();
        state.SetIterationTime(seconds(ended_at - cancelled_at));
        if (out)
            state.SkipWithError("the transfer was not cancelled");
    }
}

void BM_CancelDuringTheBody(benchmark::State& state)
{
    ScriptedServer server;
    server.on_request([](const test::Received&) { return Reply::openai_sse({"first"}, false).hang(); });
    boost::asio::io_context io;
    http::Client client(io.get_executor());
    for (auto _ : state) {
        CancelToken token;
        // The coroutine reaches its captures through the closure, so the closure is a named local
        // that lives until run() returns.
        auto work = [&]() -> boost::asio::awaitable<Clock::duration> {
            auto resp = co_await client.send(get(server.url(), token));
            if (!resp)
                co_return Clock::duration::zero();
            (void)co_await resp->next_chunk();
            // One chunk has been taken by now, so the transfer is inside the body. The token is
            // cancelled before the second read starts, and the span ends when that read returns.
            auto cancelled_at = Clock::now();
            token.cancel();
            (void)co_await resp->next_chunk();
            co_return Clock::now() - cancelled_at;
        };
        state.SetIterationTime(seconds(run(io, work())));
    }
}

}  // namespace

BENCHMARK(BM_WholeSmallExchange)->UseManualTime()->Unit(benchmark::kMicrosecond);
// With manual time the library would choose the iteration count from the short spans reported to
// it, not from the time really spent, so the count is fixed.
BENCHMARK(BM_CancelBeforeTheHeaders)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_CancelDuringTheBody)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

BENCHMARK_MAIN();

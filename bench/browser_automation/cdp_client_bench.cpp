// Speed of the DevTools client against Debian's chromium, headless: the
// round trip of one Runtime.evaluate("1"), commands per second with 32 in
// flight (32 coroutines on one thread), and events per second while a page
// makes many fetches. Prints one line per figure. Given the path of
// tests/support/cdp_node/cdp_bench.mjs (after `npm ci` there), the Node
// client on npm's ws measures the same against the same browser, in turns:
//   cdp_client_bench tests/support/cdp_node/cdp_bench.mjs
// CDP_BENCH_FETCHES (10000) and CDP_BENCH_ROUNDS (3) change the amounts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "browser-automation/src/cdp/client.hpp"
#include "browser-automation/src/cdp/launcher.hpp"
#include "core/async.hpp"
#include "platform/process.hpp"

using namespace pelunox;
using namespace pelunox::browser_automation::cdp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRoundTrips = 2000;
constexpr int kInFlight = 32;
constexpr int kPerCoroutine = 300;
int from_env(const char* name, int fallback)
{
    const char* n = std::getenv(name);
    return n ? std::atoi(n) : fallback;
}

// Fetches of the events figure.
int fetch_count()
{
    return from_env("CDP_BENCH_FETCHES", 10000);
}

// A page on a data: URL cannot fetch; a blob URL served from the page
// itself can, and each fetch yields the Network events of one request.
constexpr const char* kFetchLoop = R"((async () => {
  const url = URL.createObjectURL(new Blob(["x"]));
  const n = %d;
  for (let i = 0; i < n; i += 50)
    await Promise.all(Array.from({length: 50}, () => fetch(url).then(r => r.text())));
  return n;
})())";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

asio::awaitable<int> run(const std::string& ws_url, bool report)
{
    auto client = co_await CdpClient::connect(ws_url, 30.0);
    if (!client) {
        std::fprintf(stderr, "connect failed: %s\n", client.error().text().c_str());
        co_return 1;
    }
    Json create = Json::object();
    create["url"] = "about:blank";
    auto target = co_await (*client)->send("Target.createTarget", create);
    Json attach = Json::object();
    attach["targetId"] = target->result->at("targetId");
    attach["flatten"] = true;
    auto attached = co_await (*client)->send("Target.attachToTarget", attach);
    const std::string session = attached->result->at("sessionId").get<std::string>();

    for (int i = 0; i < 100; ++i)
        (void)co_await (*client)->evaluate("1", session, true, false);
    std::vector<double> micros;
    for (int i = 0; i < kRoundTrips; ++i) {
        auto start = Clock::now();
        (void)co_await (*client)->evaluate("1", session, true, false);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (report)
        std::printf("cpp evaluate_round_trip_us median=%.1f\n", median(micros));

    // 32 coroutines on this thread, each sending its commands in turn.
    auto ex = co_await asio::this_coro::executor;
    auto finished = std::make_shared<OneShot<int>>();
    int running = kInFlight, failures = 0;
    auto start = Clock::now();
    for (int c = 0; c < kInFlight; ++c)
        asio::co_spawn(ex, [&, client = *client]() -> asio::awaitable<void> {
            for (int i = 0; i < kPerCoroutine; ++i)
                if (!co_await client->evaluate("1", session, true, false))
                    ++failures;
            if (--running == 0)
                finished->send(0);
        }, asio::detached);
    co_await finished->async_wait(asio::use_awaitable);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (report)
        std::printf("cpp commands_per_second_32_in_flight=%.0f failures=%d\n", kInFlight * kPerCoroutine / secs,
                    failures);

    // Events: Network on, then the page fetches; every event published by
    // the reader is counted by a subscriber awaiting them.
    auto events = (*client)->on_event();
    (void)co_await (*client)->send_session("Network.enable", Json::object(), session);
    uint64_t seen = 0, lost = 0;
    auto drained = std::make_shared<OneShot<int>>();
    asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
        for (;;) {
            auto item = co_await receive(*events);
            if (std::holds_alternative<CdpEventPtr>(item))
                ++seen;
            else if (auto* lag = std::get_if<MailboxLagged>(&item))
                lost += lag->missed;
            else
                break;
        }
        drained->send(0);
    }, asio::detached);
    char script[1024];
    std::snprintf(script, sizeof script, kFetchLoop, fetch_count());
    start = Clock::now();
    auto fetched = co_await (*client)->evaluate(script, session, true, true);
    secs = std::chrono::duration<double>(Clock::now() - start).count();
    // Events read before the reply may still wait in the subscriber's
    // mailbox (it takes one per turn of the loop): let it catch up.
    for (uint64_t before = ~0ull; before != seen;) {
        before = seen;
        for (int i = 0; i < 8; ++i)
            co_await asio::post(ex, asio::use_awaitable);
    }
    if (!fetched)
        std::fprintf(stderr, "fetch loop failed: %s\n", fetched.error().text().c_str());
    if (report)
        std::printf("cpp events_per_second=%.0f events=%llu lost=%llu secs=%.2f\n", double(seen) / secs,
                    (unsigned long long)seen, (unsigned long long)lost, secs);
    std::fflush(stdout);
    Json close_target = Json::object();
    close_target["targetId"] = target->result->at("targetId");
    (void)co_await (*client)->send("Target.closeTarget", close_target);
    // Closing ends the event stream; the subscriber is done before its
    // counters go.
    (*client)->close();
    co_await drained->async_wait(asio::use_awaitable);
    co_return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    BrowserLaunchConfig config;
    if (::getuid() == 0)
        config.extra_args.push_back("--no-sandbox");
    auto launched = block_on(launch_chrome(config));
    if (!launched) {
        std::fprintf(stderr, "launch failed: %s\n", launched.error().text().c_str());
        return 1;
    }
    // Three rounds of each (CDP_BENCH_ROUNDS), in turn, on the same
    // browser: the machine's load moves the figures, so compare round by
    // round.
    auto run_node = [&] {
        platform::SpawnOptions node;
        node.program = "node";
        node.args = {argv[1], launched->ws_url, std::to_string(fetch_count())};
        auto ran = platform::run_captured(node, {.timeout = std::chrono::milliseconds(300000)});
        if (!ran || !ran->status || !ran->status->success()) {
            std::fprintf(stderr, "node client failed: %s\n", ran ? ran->err.head.c_str() : ran.error().message().c_str());
            return 1;
        }
        std::fputs(ran->out.head.c_str(), stdout);
        std::fflush(stdout);
        return 0;
    };
    // One unreported round first: the browser's first page and its
    // compiler warm up on it rather than on the first measured client.
    int rc = block_on(run(launched->ws_url, false));
    const int rounds = from_env("CDP_BENCH_ROUNDS", 3);
    for (int round = 0; round < rounds && rc == 0; ++round) {
        rc = block_on(run(launched->ws_url, true));
        if (rc == 0 && argc > 1)
            rc = run_node();
    }
    launched->kill_tree();
    return rc;
}

// Speed of the DevTools client against Debian's chromium, headless: the
// round trip of one Runtime.evaluate("1"), commands per second with 32 in
// flight (32 coroutines on one thread), and events per second while a page
// makes many fetches. Prints one line per figure. Given the path of
// tests/support/cdp_node/cdp_bench.mjs (after `npm ci` there), the Node
// client on npm's ws measures the same against the same browser, in turns:
//   browser_automation_bench cdp_client tests/support/cdp_node/cdp_bench.mjs
// Each figure is measured on a fresh page, by this client and then at once
// by the Node client, round after round; a summary compares them pair by
// pair. CDP_BENCH_FETCHES (10000) and CDP_BENCH_ROUNDS (5) change the
// amounts.
#include <sys/resource.h>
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
constexpr int kWarmUp = 1000;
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

// Processor time of this process so far (user and system), in
// microseconds: the client's own cost, which the machine's load moves far
// less than the wall-clock figures.
double cpu_micros()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One measurement: which figure, its value, and the client's processor
// time per command or event (0 for the round trip).
struct Figure {
    double value = 0;
    double cpu_per_item = 0;
};

enum class Phase { RoundTrip, InFlight, Events };
constexpr const char* kPhaseNames[] = {"round_trip", "in_flight", "events"};

// Measures one figure on a page of its own after 1000 commands of warm-up
// (by then the Node client's compiler has optimised its paths); the Node
// client does the same, phase by phase.
asio::awaitable<tl::expected<Figure, std::string>> measure(const std::string& ws_url, Phase phase)
{
    auto client = co_await CdpClient::connect(ws_url, 30.0);
    if (!client)
        co_return tl::unexpected("connect failed: " + client.error().text());
    Json create = Json::object();
    create["url"] = "about:blank";
    auto target = co_await (*client)->send("Target.createTarget", create);
    if (!target)
        co_return tl::unexpected("createTarget failed: " + target.error().text());
    Json attach = Json::object();
    attach["targetId"] = target->result->at("targetId");
    attach["flatten"] = true;
    auto attached = co_await (*client)->send("Target.attachToTarget", attach);
    if (!attached)
        co_return tl::unexpected("attachToTarget failed: " + attached.error().text());
    const std::string session = attached->result->at("sessionId").get<std::string>();
    for (int i = 0; i < kWarmUp; ++i)
        (void)co_await (*client)->evaluate("1", session, true, false);

    Figure figure;
    std::string failed;
    auto ex = co_await asio::this_coro::executor;
    auto drained = std::make_shared<OneShot<int>>();
    if (phase != Phase::Events)
        drained->send(0);
    if (phase == Phase::RoundTrip) {
        std::vector<double> micros;
        for (int i = 0; i < kRoundTrips; ++i) {
            auto start = Clock::now();
            (void)co_await (*client)->evaluate("1", session, true, false);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        figure.value = median(micros);
    } else if (phase == Phase::InFlight) {
        // 32 coroutines on this thread, each sending its commands in turn.
        auto finished = std::make_shared<OneShot<int>>();
        int running = kInFlight, failures = 0;
        auto start = Clock::now();
        const double cpu_start = cpu_micros();
        for (int c = 0; c < kInFlight; ++c)
            asio::co_spawn(ex, [&, client = *client]() -> asio::awaitable<void> {
                for (int i = 0; i < kPerCoroutine; ++i)
                    if (!co_await client->evaluate("1", session, true, false))
                        ++failures;
                if (--running == 0)
                    finished->send(0);
            }, asio::detached);
        co_await finished->async_wait(asio::use_awaitable);
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        figure.value = kInFlight * kPerCoroutine / secs;
        figure.cpu_per_item = (cpu_micros() - cpu_start) / (kInFlight * kPerCoroutine);
        if (failures)
            failed = std::to_string(failures) + " commands failed";
    } else {
        // Network on, then the page fetches; every event published by the
        // reader is counted by a subscriber awaiting them.
        auto events = (*client)->on_event();
        (void)co_await (*client)->send_session("Network.enable", Json::object(), session);
        // The counters stay with the subscriber until it has seen the close.
        auto counts = std::make_shared<std::pair<uint64_t, uint64_t>>();  // seen, lost
        asio::co_spawn(ex, [counts, events, drained]() -> asio::awaitable<void> {
            for (;;) {
                auto item = co_await receive(*events);
                if (std::holds_alternative<CdpEventPtr>(item))
                    ++counts->first;
                else if (auto* lag = std::get_if<MailboxLagged>(&item))
                    counts->second += lag->missed;
                else
                    break;
            }
            drained->send(0);
        }, asio::detached);
        const uint64_t& seen = counts->first;
        const uint64_t& lost = counts->second;
        char script[1024];
        std::snprintf(script, sizeof script, kFetchLoop, fetch_count());
        auto start = Clock::now();
        const double cpu_start = cpu_micros();
        auto fetched = co_await (*client)->evaluate(script, session, true, true);
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        // Events read before the reply may still wait in the subscriber's
        // mailbox (it takes one per turn of the loop): let it catch up.
        for (uint64_t before = ~0ull; before != seen;) {
            before = seen;
            for (int i = 0; i < 8; ++i)
                co_await asio::post(ex, asio::use_awaitable);
        }
        figure.value = double(seen) / secs;
        figure.cpu_per_item = (cpu_micros() - cpu_start) / double(std::max<uint64_t>(seen, 1));
        if (!fetched)
            failed = "fetch loop failed: " + fetched.error().text();
        else if (lost)
            failed = std::to_string(lost) + " events lost";
    }
    Json close_target = Json::object();
    close_target["targetId"] = target->result->at("targetId");
    (void)co_await (*client)->send("Target.closeTarget", close_target);
    // Closing ends the event stream: the subscriber is done before the
    // next measurement starts.
    (*client)->close();
    co_await drained->async_wait(asio::use_awaitable);
    if (!failed.empty())
        co_return tl::unexpected(failed);
    co_return figure;
}

// "key=value" of a line of the Node client's output.
std::optional<double> field(const std::string& text, const std::string& key)
{
    auto at = text.find(key + "=");
    if (at == std::string::npos)
        return std::nullopt;
    return std::strtod(text.c_str() + at + key.size() + 1, nullptr);
}

}  // namespace

int cdp_client_bench_main(int argc, char** argv)
{
    BrowserLaunchConfig config;
    if (::getuid() == 0)
        config.extra_args.push_back("--no-sandbox");
    auto launched = block_on(launch_chrome(config));
    if (!launched) {
        std::fprintf(stderr, "launch failed: %s\n", launched.error().text().c_str());
        return 1;
    }
    // The Node client measures one figure per run, on its own page of the
    // same browser.
    auto run_node = [&](Phase phase) -> tl::expected<Figure, std::string> {
        platform::SpawnOptions node;
        node.program = "node";
        node.args = {argv[1], launched->ws_url, std::to_string(fetch_count()), kPhaseNames[int(phase)]};
        auto ran = platform::run_captured(node, {.timeout = std::chrono::milliseconds(300000)});
        if (!ran || !ran->status || !ran->status->success())
            return tl::unexpected("node client failed: " + (ran ? ran->err.head : ran.error().message()));
        const std::string& out = ran->out.head;
        const char* key = phase == Phase::RoundTrip ? "median" : phase == Phase::InFlight
                                                                      ? "commands_per_second_32_in_flight"
                                                                      : "events_per_second";
        auto value = field(out, key);
        if (!value)
            return tl::unexpected("node client said: " + out);
        return Figure{*value, field(out, phase == Phase::InFlight ? "cpu_us_per_command" : "cpu_us_per_event").value_or(0)};
    };
    auto print = [](const char* who, Phase phase, const Figure& f) {
        if (phase == Phase::RoundTrip)
            std::printf("%s evaluate_round_trip_us median=%.1f\n", who, f.value);
        else if (phase == Phase::InFlight)
            std::printf("%s commands_per_second_32_in_flight=%.0f cpu_us_per_command=%.1f\n", who, f.value,
                        f.cpu_per_item);
        else
            std::printf("%s events_per_second=%.0f cpu_us_per_event=%.1f\n", who, f.value, f.cpu_per_item);
        std::fflush(stdout);
    };

    // One unreported pass first: the browser and its compiler warm up on it
    // rather than on the first measured client.
    for (Phase phase : {Phase::RoundTrip, Phase::InFlight, Phase::Events})
        if (auto warm = block_on(measure(launched->ws_url, phase)); !warm) {
            std::fprintf(stderr, "%s\n", warm.error().c_str());
            launched->kill_tree();
            return 1;
        }
    // Rounds (CDP_BENCH_ROUNDS): each figure by this client, then at once by
    // the Node client, so that the pair meets the same load; the machine's
    // load moves the figures a lot, so the summary compares pair by pair.
    const int rounds = from_env("CDP_BENCH_ROUNDS", 5);
    std::vector<double> ours[3], theirs[3], ratios[3], our_cpu[3], their_cpu[3];
    int rc = 0;
    for (int round = 0; round < rounds && rc == 0; ++round) {
        for (Phase phase : {Phase::RoundTrip, Phase::InFlight, Phase::Events}) {
            auto mine = block_on(measure(launched->ws_url, phase));
            if (!mine) {
                std::fprintf(stderr, "%s\n", mine.error().c_str());
                rc = 1;
                break;
            }
            print("cpp", phase, *mine);
            if (argc < 2)
                continue;
            auto node = run_node(phase);
            if (!node) {
                std::fprintf(stderr, "%s\n", node.error().c_str());
                rc = 1;
                break;
            }
            print("node", phase, *node);
            const int p = int(phase);
            ours[p].push_back(mine->value);
            theirs[p].push_back(node->value);
            our_cpu[p].push_back(mine->cpu_per_item);
            their_cpu[p].push_back(node->cpu_per_item);
            ratios[p].push_back(mine->value / node->value);
        }
    }
    launched->kill_tree();
    if (rc != 0 || ours[0].empty())
        return rc;
    // Round trip: lower is better; the throughputs: higher is better.
    for (int p = 0; p < 3; ++p) {
        std::printf("summary %s cpp median=%.1f node median=%.1f ratio median=%.2f (rounds %.2f-%.2f, n=%zu)",
                    kPhaseNames[p], median(ours[p]), median(theirs[p]), median(ratios[p]),
                    *std::min_element(ratios[p].begin(), ratios[p].end()),
                    *std::max_element(ratios[p].begin(), ratios[p].end()), ratios[p].size());
        if (p > 0)
            std::printf(" cpu_us_per_item cpp=%.1f node=%.1f", median(our_cpu[p]), median(their_cpu[p]));
        std::printf("\n");
    }
    return 0;
}

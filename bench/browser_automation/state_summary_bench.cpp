// Speed of the page-state summary (DOM capture, tab list and page
// geometry, joined) on a page of about 5,000 elements in Debian's chromium,
// headless. Given the path of summary_node/summary_bench.mjs (after
// `npm ci` there), npm's puppeteer-core makes the same capture of the same
// page in the same browser, in turns with this library, round after round:
//   browser_automation_bench state_summary bench/browser_automation/summary_node/summary_bench.mjs
// SUMMARY_BENCH_ROUNDS (7) and SUMMARY_BENCH_CAPTURES (20) change the
// amounts. Prints each round and a summary of the medians with the load.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "bench_timing.hpp"
#include "browser-automation/src/browser/session.hpp"
#include "browser-automation/src/dom/page_scripts.hpp"
#include "browser_automation/fixture_pages.hpp"
#include "core/async.hpp"
#include "core/json/json.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::browser_automation;

namespace {

int setting_from_env(const char* name, int fallback)
{
    const char* n = std::getenv(name);
    return n ? std::atoi(n) : fallback;
}

}  // namespace

int state_summary_bench_main(int argc, char** argv)
{
    const int rounds = setting_from_env("SUMMARY_BENCH_ROUNDS", 7);
    const int captures = setting_from_env("SUMMARY_BENCH_CAPTURES", 20);
    LoopThread loop;
    test::TempDir dir;
    test::FixtureSite site;
    browser::BrowserProfileConfig profile;
    profile.user_data_dir = (dir.path() / "profile").string();
    if (::getuid() == 0)
        profile.extra_args.push_back("--no-sandbox");
    auto session = browser::BrowserSession::create(profile);
    auto started = loop.run(session->start());
    if (!started) {
        std::fprintf(stderr, "cannot start chromium: %s\n", started.error().text().c_str());
        return 1;
    }
    const std::string url = site.url("/large");
    if (auto loaded = loop.run(session->navigate(url)); !loaded) {
        std::fprintf(stderr, "cannot load the page: %s\n", loaded.error().text().c_str());
        return 1;
    }
    const std::string ws_url = session->cdp()->ws_url();
    const std::string script_file = (dir.path() / "capture.js").string();
    std::ofstream(script_file) << dom::kCaptureScript;

    size_t elements = 0;
    // Timed on the loop, as the reference times its captures inside its own
    // event loop: the hand-over from this thread to the loop and back is no
    // part of a capture.
    auto series = [&]() -> boost::asio::awaitable<std::vector<double>> {
        std::vector<double> times;
        for (int i = 0; i < captures + 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            auto summary = co_await session->get_browser_state_summary(false, std::nullopt);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (!summary) {
                std::fprintf(stderr, "summary failed: %s\n", summary.error().text().c_str());
                std::exit(1);
            }
            elements = summary->dom_state.selector_map.size();
            if (i >= 3)  // the first captures warm the page's script caches
                times.push_back(ms);
        }
        co_return times;
    };
    auto ours = [&]() -> double { return bench::median(loop.run(series())); };
    auto theirs = [&]() -> std::optional<double> {
        if (argc < 2)
            return std::nullopt;
        platform::SpawnOptions node;
        node.program = "node";
        node.args = {argv[1], ws_url, url, script_file, std::to_string(captures)};
        auto ran = platform::run_captured(node, {.timeout = std::chrono::milliseconds(300000)});
        if (!ran) {
            std::fprintf(stderr, "node failed: %s\n", ran.error().message().c_str());
            return std::nullopt;
        }
        Json answer = Json::parse(ran->out.head, nullptr, false);
        if (answer.is_discarded() || !answer.contains("median_ms")) {
            std::fprintf(stderr, "node said: %s %s\n", ran->out.head.c_str(), ran->err.head.c_str());
            return std::nullopt;
        }
        return answer["median_ms"].get<double>();
    };

    std::vector<double> mine, reference, ratios, loads;
    for (int r = 0; r < rounds; ++r) {
        double a = ours();
        auto b = theirs();
        double load = bench::load_average();
        mine.push_back(a);
        loads.push_back(load);
        if (b) {
            reference.push_back(*b);
            ratios.push_back(a / *b);
            std::printf("round %d: cpp %.2f ms, puppeteer-core %.2f ms, ratio %.2f, elements %zu, load %.2f\n", r + 1, a,
                        *b, a / *b, elements, load);
        } else {
            std::printf("round %d: cpp %.2f ms, elements %zu, load %.2f\n", r + 1, a, elements, load);
        }
        std::fflush(stdout);
    }
    std::printf("summary: cpp median %.2f ms", bench::median(mine));
    if (!ratios.empty())
        std::printf(", puppeteer-core median %.2f ms, ratio median %.2f", bench::median(reference), bench::median(ratios));
    std::printf(", load median %.2f, rounds %d x %d captures\n", bench::median(loads), rounds, captures);
    loop.run(session->stop());
    return 0;
}

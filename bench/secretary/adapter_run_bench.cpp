// A trivial adapter run (wrapper, helper object, run secret, page lock and
// the trusted-input drain beside it) against a bare "Runtime.evaluate" of
// the same value on the same page of Debian's headless chromium, alternated
// in one run. Prints the medians, the ratio (goal: at most 3) and the load.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench_timing.hpp"
#include "core/async.hpp"
#include "secretary/adapters/runner.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "skills/skill.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

// Builds a one-script skill in a temporary folder, opens a headless browser on a local page and
// times two calls on it in turn. Both compute i + 1, so the gap between the medians is what the
// adapter path adds. The browser calls run on the LoopThread, and the timed lambdas wait for their
// results. A missing browser binary ends the program with 0, while failed setup or a failed run
// gives 1.
int adapter_run_bench_main(int, char**)
{
    if (!fs::exists("/usr/bin/chromium")) {
        std::printf("chromium is not installed\n");
        return 0;
    }
    constexpr int kRounds = 40;
    test::TempDir dir;
    test::ScriptedServer site;
    site.on_request([](const test::Received&) { return test::Reply::text(200, "<title>App</title>", "text/html"); });
    const fs::path folder = dir.path() / "webapp-bench";
    test::write_text(folder / "SKILL.md", "---\nname: webapp-bench\n---\n");
    // The platform's home is the local test site, the same address the browser opens below.
    test::write_text(folder / "adapter.json",
                     R"({"format": 1, "platform": {"slug": "bench", "home": ")" + site.url("/") + R"("}})");
    test::write_text(folder / "adapters" / "one.js", "return {n: pelunox.args.n + 1};");
    auto skill = skills::parse_skill(folder);

    LoopThread loop;
    browser_automation::browser::BrowserProfileConfig launch;
    launch.launch_timeout_secs = 60;
    // Chromium refuses to start as root with its sandbox on.
    if (::getuid() == 0)
        launch.extra_args.push_back("--no-sandbox");
    auto browser = loop.run(secretary::pool::open_profile_browser(dir.path() / "profile", true, launch));
    if (!browser || !skill) {
        // browser.error() may be read only when the browser failed; otherwise the unreadable skill
        // brought us here.
        std::fprintf(stderr, "no browser: %s\n", browser ? "skill unreadable" : browser.error().message().c_str());
        return 1;
    }
    (void)loop.run((*browser)->navigate(site.url("/"), false));

    std::vector<double> adapter_ms, bare_ms;
    int failed = 0;
    const double load_before = bench::load_average();
    for (int i = 0; i < kRounds + 2; ++i) {
        double a = bench::time_ms([&] {
            auto r = loop.run(secretary::adapter::run_script(*browser, *skill, "adapters/one.js", Json{{"n", i}}));
            // The script must return its argument plus one, so round 5 has to give 6. Testing !r
            // first keeps a failed result from being dereferenced.
            failed += !r || (*r)["n"] != i + 1;
        });
        double b = bench::time_ms([&] {
            auto r = loop.run((*browser)->eval_raw("JSON.stringify({n: " + std::to_string(i) + " + 1})"));
            failed += !r;
        });
        // Rounds 0 and 1 are left out of the samples, which leaves 40 per side, but a failure in
        // them still counts in failed.
        if (i >= 2) {  // the first rounds warm the page and the connection
            adapter_ms.push_back(a);
            bare_ms.push_back(b);
        }
    }
    const double adapter = bench::median(adapter_ms), bare = bench::median(bare_ms);
    std::printf("adapter run vs bare evaluate, median of %d alternated rounds (load %.2f -> %.2f)\n", kRounds,
                load_before, bench::load_average());
    std::printf("  adapter run: %8.2f ms\n  bare eval:   %8.2f ms\n  ratio:       %8.2f (goal: at most 3)\n", adapter,
                bare, adapter / bare);
    (void)loop.run((*browser)->close());
    if (failed)
        std::fprintf(stderr, "%d runs failed\n", failed);
    return failed ? 1 : 0;
}

// The signed-in probe on the chat-list fixture page against a bare
// "Runtime.evaluate" of a small value on the same page of Debian's headless
// chromium, alternated in one run. Prints the medians, the ratio (goal: at
// most 3) and the load.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench_timing.hpp"
#include "core/async.hpp"
#include "secretary/onboarding/cdp_login.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;

// Loads a saved chat-list page from disk, serves it locally and times home_check_json on it in
// turn with a tiny evaluate. The page is opened once before the loop, so navigation is not part of
// the timings. The probe has to report loggedIn as true in every round, which ties its figure to
// the signed-in outcome. One failure on either side makes the exit code 1.
int signed_in_probe_bench_main(int, char**)
{
    if (!fs::exists("/usr/bin/chromium")) {
        std::printf("chromium is not installed\n");
        return 0;
    }
    constexpr int kRounds = 60;
    // If the fixture cannot be opened, page stays empty and the site serves an empty document.
    std::ifstream in(fs::path(LOGIN_FIXTURES_DIR) / "chats.html");
    std::stringstream page;
    page << in.rdbuf();
    test::TempDir dir;
    test::ScriptedServer site;
    // The handler keeps its own copy of the page and sends it for whatever path is requested.
    site.on_request([html = page.str()](const test::Received&) {
        return test::Reply::text(200, html, "text/html; charset=utf-8");
    });

    LoopThread loop;
    browser_automation::browser::BrowserProfileConfig launch;
    launch.launch_timeout_secs = 60;
    // As root, Chromium does not start unless its sandbox is turned off.
    if (::getuid() == 0)
        launch.extra_args.push_back("--no-sandbox");
    auto browser = loop.run(secretary::pool::open_profile_browser(dir.path() / "profile", true, launch));
    if (!browser) {
        std::fprintf(stderr, "no browser: %s\n", browser.error().message().c_str());
        return 1;
    }
    (void)loop.run((*browser)->navigate(site.url("/chats"), false));

    std::vector<double> probe_ms, bare_ms;
    int failed = 0;
    const double load_before = bench::load_average();
    for (int i = 0; i < kRounds + 2; ++i) {
        double a = bench::time_ms([&] {
            auto r = loop.run(secretary::cdp_login::home_check_json(*browser));
            // A probe that returns an error is counted before its JSON is looked at.
            failed += !r || (*r)["loggedIn"] != true;
        });
        double b = bench::time_ms([&] {
            // The expression changes with i, so the script text differs from round to round.
            auto r = loop.run((*browser)->eval_raw("JSON.stringify({n: " + std::to_string(i) + " + 1})"));
            failed += !r;
        });
        // 62 rounds run and 60 are kept; failures in the two dropped ones still count.
        if (i >= 2) {  // the first rounds warm the page and the connection
            probe_ms.push_back(a);
            bare_ms.push_back(b);
        }
    }
    const double probe = bench::median(probe_ms), bare = bench::median(bare_ms);
    std::printf("signed-in probe vs bare evaluate, median of %d alternated rounds (load %.2f -> %.2f)\n", kRounds,
                load_before, bench::load_average());
    std::printf("  signed-in probe: %8.2f ms\n  bare eval:       %8.2f ms\n  ratio:           %8.2f (goal: at most 3)\n",
                probe, bare, probe / bare);
    (void)loop.run((*browser)->close());
    if (failed)
        std::fprintf(stderr, "%d runs failed\n", failed);
    return failed ? 1 : 0;
}

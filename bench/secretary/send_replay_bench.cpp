// A text sent through a trained action replayed at network level (the
// action's run with its office stamp, the app's origins, the rendering of
// the learned call and its in-page replay) against the same XHR made by one
// bare "Runtime.evaluate" on the same fixture messenger page of Debian's
// headless chromium, alternated in one run. Prints the medians, the ratio
// (goal: at most 3) and the load.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/app_state.hpp"
#include "bench_timing.hpp"
#include "core/async.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/drive/action.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::secretary;
namespace fs = std::filesystem;

// Measures what sending a message through a stored action costs over posting the same kind of
// request straight from the page. It serves the fixture messenger locally, saves a connected web
// app with one learned call, and gets the browser from the pool for that app. Each round then runs
// drive_action and the bare script one after the other, so changes in machine load touch both
// sides alike. Failed sends are counted and turn the exit code to 1.
int send_replay_bench_main(int, char**)
{
    if (!test::chromium::installed()) {
        std::printf("chromium is not installed\n");
        return 0;
    }
    constexpr int kRounds = 40;
    test::TempDir dir;
    test::ScriptedServer site;
    test::messenger::serve(site);
    auto state = app::AppState::new_in_dir(dir.path() / "data");
    // Has to precede acquire_browser, which takes its browser from this state's pool.
    test::chromium::use_for_the_pool(*state);

    WebApp app = WebApp::make("chat", "Chat", test::messenger::page_url(site, "rows=3"), "protected", "user");
    app.status = "connected";
    WebAppAction action;
    action.name = "send_message";
    // The learned call. The names in arg_placeholders match the braces in the body template, so to
    // = 5501 and text = "Text 7" stand for {"peer":"5501","text":"Text 7"}.
    action.network = Json{{"method", "POST"},
                          {"url_template", site.url("/api/send")},
                          {"request_headers", {{"Content-Type", "application/json"}}},
                          {"body_template", R"({"peer":"{to}","text":"{text}"})"},
                          {"expected_status", 200u},
                          {"response_shape", {"ok", "id"}},
                          {"arg_placeholders", {"to", "text"}}};
    app.actions.push_back(action);
    (void)secretary::manager_of(*state)->save_webapp_for("", app);
    // Reads the app back, so the rounds work with the record the manager holds and not with the
    // local draft.
    app = *secretary::manager_of(*state)->webapp_for("", "chat");

    LoopThread loop;
    auto browser = loop.run(pool::acquire_browser(*state, "", "chat", WebAppProfile::from(app)));
    // The navigation is tried only with a browser in hand, and the message below relies on the
    // same order to tell the two failures apart.
    if (!browser || !loop.run(pool::navigate_retry(*browser, app.url))) {
        std::fprintf(stderr, "no browser: %s\n", browser ? "page did not open" : browser.error().message().c_str());
        return 1;
    }
    // The promise resolves to the status and the response text, for example "200 " followed by the
    // body. onerror resolves it to '0', so a network error ends the wait and fails the check for
    // "200". Dumping the address as JSON yields a quoted, escaped script string.
    const std::string bare_script = "new Promise((done) => { const x = new XMLHttpRequest(); x.open('POST', " +
                                    Json(site.url("/api/send")).dump() +
                                    "); x.setRequestHeader('Content-Type', 'application/json');"
                                    " x.onload = () => done(x.status + ' ' + x.responseText);"
                                    " x.onerror = () => done('0');"
                                    " x.send(JSON.stringify({peer: '5501', text: 'Bare text'})); })";

    std::vector<double> action_ms, bare_ms;
    int failed = 0;
    const double load_before = bench::load_average();
    for (int i = 0; i < kRounds + 2; ++i) {
        double a = bench::time_ms([&] {
            auto r = loop.run(drive::drive_action(*state, app, action,
                                                  Json{{"to", "5501"}, {"text", "Text " + std::to_string(i)}}));
            // The prefix check counts a send that succeeded by another route as a failure, since
            // its time would not be that of a replay.
            failed += !r || !r->starts_with("done via network replay");
        });
        double b = bench::time_ms([&] {
            auto r = loop.run((*browser)->eval_raw(bare_script));
            // The type is tested before get<std::string>(), which throws on a value that is not a
            // string.
            failed += !r || !r->is_string() || !r->get<std::string>().starts_with("200");
        });
        if (i >= 2) {  // the first rounds warm the page and the connection
            action_ms.push_back(a);
            bare_ms.push_back(b);
        }
    }
    const double replayed = bench::median(action_ms), bare = bench::median(bare_ms);
    std::printf("trained action replayed vs bare XHR evaluate, median of %d alternated rounds (load %.2f -> %.2f)\n",
                kRounds, load_before, bench::load_average());
    std::printf("  trained action: %8.2f ms\n  bare XHR:       %8.2f ms\n  ratio:          %8.2f (goal: at most 3)\n",
                replayed, bare, replayed / bare);
    loop.run(secretary::manager_of(*state)->shutdown_for_reset());
    if (failed)
        std::fprintf(stderr, "%d sends failed\n", failed);
    return failed ? 1 : 0;
}

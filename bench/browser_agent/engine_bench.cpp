// The in-app engine's costs against references measured in the same run,
// in alternating rounds, under a private Xvfb:
//  1. one bridge call (window.__pelunox_ab2.run, result as JSON) against a
//     bare webkit_web_view_evaluate_javascript("1") on the same view, both
//     sent from an event-loop thread to the UI thread and awaited there;
//  2. a snapshot of a 10,000-element page against the same bridge script in
//     Debian's chromium through npm's puppeteer-core (bench/browser_agent/
//     puppeteer, after `npm ci` there);
//  3. the text the model gets made from that page's capture.
// Usage: engine_bench [rounds]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "browser_agent/adapter/app_handle.hpp"
#include "browser_agent/adapter/display.hpp"
#include "browser_agent/adapter/native_webview.hpp"
#include "browser_agent/adapter/ui_call.hpp"
#include "browser_agent/page_server.hpp"
#include "core/async.hpp"
#include "desktop/xvfb_support.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::browser_agent::adapter;
using namespace std::chrono_literals;

namespace {

// The engine's WebKitWebView, found through GTK's own window list (the
// bench links the toolkit; the engine does not show it). UI thread only.
WebKitWebView* find_engine_view()
{
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !found; w = w->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
        if (!child || !GTK_IS_OVERLAY(child))
            continue;
        GList* kids = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* k = kids; k && !found; k = k->next)
            if (WEBKIT_IS_WEB_VIEW(k->data))
                found = WEBKIT_WEB_VIEW(k->data);
        g_list_free(kids);
    }
    g_list_free(windows);
    return found;
}

// The reference: evaluate "1" with a callback, from the event loop.
asio::awaitable<void> bare_evaluate(std::shared_ptr<AppHandle> app, WebKitWebView* view)
{
    auto done = std::make_shared<OneShot<bool>>();
    app->post([view, done] {
        webkit_web_view_evaluate_javascript(
            view, "1", -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<OneShot<bool>>> slot(static_cast<std::shared_ptr<OneShot<bool>>*>(data));
                if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                    g_object_unref(v);
                (*slot)->send(true);
            },
            new std::shared_ptr<OneShot<bool>>(done));
    });
    co_await done->async_wait(asio::use_awaitable);
}

// 2,500 rows of a link, a text and a button: 10,000 elements.
std::string big_page()
{
    std::string html = "<title>Big</title><body>";
    for (int i = 0; i < 2500; ++i)
        html += fmt::format("<div class='row'><a href='#r{0}'>link {0}</a><span>text {0}</span><button>b{0}</button>"
                            "</div>",
                            i);
    return html + "</body>";
}

double median_of(const std::vector<double>& v) { return bench::median(v); }

std::optional<desktop_test::XServer> g_x;

// GTK ends the process once its X server goes: the UI thread is parked in a
// job of ours first, then the server is stopped and the bench leaves.
[[noreturn]] void finish(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto app = app_handle()) {
        auto parked = std::make_shared<std::atomic<bool>>(false);
        app->post([parked] {
            parked->store(true);
            for (;;)
                std::this_thread::sleep_for(1h);
        });
        desktop_test::eventually([&] { return parked->load(); }, 10s, 10ms);
    }
    g_x.reset();
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
    // The pages measured are served on this machine, which the model's
    // browser reaches by default.
    g_x.emplace();
    if (!g_x->display()) {
        std::fprintf(stderr, "engine_bench: no Xvfb\n");
        finish(1);
    }
    ::setenv("DISPLAY", g_x->name().c_str(), 1);
    spawn_embedded_ui_runtime();
    if (!desktop_test::eventually([] { return app_handle() != nullptr; }, 20s)) {
        std::fprintf(stderr, "engine_bench: the UI runtime did not start\n");
        finish(1);
    }
    auto app = app_handle();
    test::PageServer server;
    server.page("/small", "<title>Small</title><body><a href='#'>x</a><p>text</p></body>");
    server.page("/big", big_page());
    test::TempDir data;
    LoopThread loop;
    auto engine = loop.run(NativeWebviewBackend::get_or_create(false, data.path()));
    if (!engine) {
        std::fprintf(stderr, "engine_bench: %s\n", engine.error().message().c_str());
        finish(1);
    }
    (void)sync_browser_view(0, 0, 800, 600, true);
    (void)loop.run((*engine)->navigate(server.url("/small"), false));
    WebKitWebView* view = nullptr;
    (void)run_on_ui(*app, [&] { view = find_engine_view(); });
    if (!view) {
        std::fprintf(stderr, "engine_bench: the engine view was not found\n");
        finish(1);
    }

    // 1. Bridge call against a bare evaluation, alternating.
    constexpr int kCalls = 100;
    std::vector<double> bridge_ms, bare_ms;
    double load_before = bench::load_average();
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < kCalls; ++i)
            bridge_ms.push_back(bench::time_ms([&] { (void)loop.run((*engine)->call_bridge("pick_result", Json::object())); }));
        for (int i = 0; i < kCalls; ++i)
            bare_ms.push_back(bench::time_ms([&] { loop.run(bare_evaluate(app, view)); }));
    }
    double bridge = median_of(bridge_ms), bare = median_of(bare_ms);
    std::printf("bridge call: %.3f ms median, bare evaluate(\"1\"): %.3f ms median, ratio %.2f (goal <= 1.5), "
                "%d x %d calls each, load %.1f -> %.1f\n",
                bridge, bare, bridge / bare, rounds, kCalls, load_before, bench::load_average());
    std::fflush(stdout);

    // 2. A 10,000-element snapshot against chromium through puppeteer-core.
    (void)loop.run((*engine)->navigate(server.url("/big"), false));
    std::filesystem::path here = PELUNOX_BENCH_DIR;
    std::filesystem::path script = here / "puppeteer" / "snapshot_bench.mjs";
    std::filesystem::path bridge_js = PELUNOX_BRIDGE_JS;
    bool have_reference = std::filesystem::exists(here / "puppeteer" / "node_modules" / "puppeteer-core");
    constexpr int kSnapshots = 3;
    std::vector<double> webkit_ms, chromium_ms;
    size_t webkit_bytes = 0, chromium_bytes = 0;
    Json big_args = {{"max", 20000}};
    (void)loop.run((*engine)->call_bridge("tree_snapshot", big_args));  // warm-up
    load_before = bench::load_average();
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < kSnapshots; ++i)
            webkit_ms.push_back(bench::time_ms([&] {
                auto snap = loop.run((*engine)->call_bridge("tree_snapshot", big_args));
                webkit_bytes = snap ? snap->dump().size() : 0;
            }));
        if (!have_reference)
            continue;
        desktop_test::Child node("node",
                                 {script.string(), bridge_js.string(), server.url("/big"), std::to_string(kSnapshots)},
                                 {});
        node.wait(120s);
        auto out = node.output();
        auto brace = out.find('{');
        try {
            auto figures = Json::parse(out.substr(brace == std::string::npos ? 0 : brace));
            for (auto& ms : figures["ms"])
                chromium_ms.push_back(ms.get<double>());
            chromium_bytes = figures["bytes"].get<size_t>();
        } catch (const std::exception&) {
            std::fprintf(stderr, "engine_bench: the chromium reference failed:\n%s\n", out.c_str());
            have_reference = false;
        }
    }
    double webkit = median_of(webkit_ms);
    // 3. The page's capture made into the model's text (the numbered lines
    // the model reads), on the same 10,000-element capture.
    auto capture = loop.run((*engine)->call_bridge("tree_snapshot", big_args));
    if (capture) {
        std::vector<double> text_ms;
        size_t text_bytes = 0;
        for (int i = 0; i < 5 * rounds; ++i)
            text_ms.push_back(bench::time_ms([&] { text_bytes = (*engine)->snapshot_to_string(*capture).size(); }));
        std::printf("page-to-model text of 10,000 elements: %.2f ms median (%zu bytes of text), %zu runs "
                    "(goal <= 50 ms)\n",
                    median_of(text_ms), text_bytes, text_ms.size());
    }
    if (chromium_ms.empty()) {
        std::printf("snapshot of 10,000 elements: %.1f ms median (%zu bytes); no chromium reference "
                    "(npm ci in bench/browser_agent/puppeteer)\n",
                    webkit, webkit_bytes);
        finish(0);
    }
    double chromium = median_of(chromium_ms);
    std::printf("snapshot of 10,000 elements: WebKitGTK %.1f ms median (%zu bytes), chromium via puppeteer-core "
                "%.1f ms median (%zu bytes), ratio %.2f (goal <= 2), %d x %d snapshots each, load %.1f -> %.1f\n",
                webkit, webkit_bytes, chromium, chromium_bytes, webkit / chromium, rounds, kSnapshots, load_before,
                bench::load_average());
    finish(0);
}

// Adapter scripts, their helper object and trusted input on Debian's
// chromium, with fixture pages served on 127.0.0.1.
#include <unistd.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/async.hpp"
#include "secretary/adapter_fixtures.hpp"
#include "secretary/adapters/dispatch.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/adapters/runner.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/network/services.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "skills/skill.hpp"
#include "skills/skill_servers.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::adapter {
namespace {

namespace fs = std::filesystem;
using browser_automation::browser::BrowserProfileConfig;

// Every handler acts only on events the browser itself produced.
constexpr const char* kInputPage = R"HTML(<!doctype html><html><head><title>Input</title></head><body>
<button id="b" style="position:absolute;left:10px;top:10px;width:100px;height:40px">B</button>
<input id="k" style="position:absolute;left:10px;top:80px">
<script>
window.log = [];
const b = document.getElementById('b');
b.addEventListener('pointerdown', (e) => { if (e.isTrusted) log.push('press:' + e.pointerType); });
document.addEventListener('keydown', (e) => { if (e.isTrusted) log.push('down:' + e.key + ':' + e.keyCode); });
document.addEventListener('keyup', (e) => { if (e.isTrusted) log.push('up:' + e.key); });
</script></body></html>)HTML";

test::Reply html(std::string body) { return test::Reply::text(200, std::move(body), "text/html; charset=utf-8"); }

class AdapterChromium : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        site.on_request([](const test::Received& r) {
            if (r.target == "/input")
                return html(kInputPage);
            if (r.target == "/json")
                return test::Reply::json(200, R"({"hello":"world"})");
            return html("<title>App</title><p>app</p>");
        });
        // The app's API host, which lets the app's page read it.
        api.on_request([this](const test::Received& r) {
            if (r.target == "/data")
                return test::Reply::json(200, R"({"from":"api"})")
                    .header("Access-Control-Allow-Origin", site.url(""))
                    .header("Access-Control-Allow-Credentials", "true");
            return html("<title>Elsewhere</title>");
        });
        auto opened =
            loop.run(pool::open_profile_browser(dir.path() / "profile", true, test::chromium::launch_options()));
        ASSERT_TRUE(opened) << opened.error().message();
        browser = *opened;
        go(site.url("/app"));
        write_skill();
    }
    void TearDown() override
    {
        if (browser)
            (void)loop.run(browser->close());
    }
    void go(const std::string& url) { ASSERT_TRUE(loop.run(browser->navigate(url, false))); }
    Json eval(const std::string& js)
    {
        auto v = loop.run(browser->eval_raw(js));
        return v ? *v : Json("eval failed: " + v.error().message());
    }
    void write_skill(const std::string& lib = "")
    {
        const fs::path folder = dir.path() / "webapp-fixture";
        test::write_text(folder / "SKILL.md", "---\nname: webapp-fixture\n---\n");
        Json adapter = {{"format", 1},
                        {"platform", {{"slug", "fixture"}, {"home", site.url("/app")}, {"api_hosts", {api.url("")}}}},
                        {"identity", {{"outgoing_markers", {{"classes", {"out"}}, {"note", "mine"}}}}},
                        {"observer", {{"adapter", "adapters/observe.js"}}}};
        test::write_text(folder / "adapter.json", adapter.dump());
        test::write_text(folder / "adapters" / "observe.js", "return 'installed';");
        if (!lib.empty())
            test::write_text(folder / "adapters" / "lib.js", lib);
        skill = *skills::parse_skill(folder);
    }
    // Runs `body` as the adapter script adapters/t.js.
    StepResult<Json> run(const std::string& body, Json args = Json::object())
    {
        test::write_text(skill.dir / "adapters" / "t.js", body);
        return loop.run(run_script_step(browser, skill, "adapters/t.js", std::move(args)));
    }

    LoopThread loop;
    test::TempDir dir;
    test::ScriptedServer site, api;
    std::shared_ptr<CdpBackend> browser;
    skills::Skill skill;
};

TEST_F(AdapterChromium, ScriptResults)
{
    struct Case {
        std::string script;
        std::optional<Json> value;       // the run's value, or
        std::string error;               // its error
        bool may_have_acted = false;
    };
    const Case cases[] = {
        {"const x = 1;", Json{{"ok", true}}},
        {"return [1, 'two'];", Json::array({1, "two"})},
        {"return 5;", Json(5)},
        {"return {ok: true, note: 'n'};", Json{{"ok", true}, {"note", "n"}}},
        {"return {ok: 'false'};", Json{{"ok", "false"}}},
        {"return {a: pelunox.args.a, m: pelunox.markers.note, c: pelunox.markers.classes, p: pelunox.route().path};",
         Json{{"a", 7}, {"m", "mine"}, {"c", {"out"}}, {"p", "/app"}}},
        {"return {ok: false};", std::nullopt, "adapters/t.js: adapter failed"},
        {"return {ok: false, error: 'not signed in'};", std::nullopt, "adapters/t.js: not signed in"},
        {"throw 'x';", std::nullopt, "adapters/t.js: x", true},
        {"await pelunox.sleep(10); throw new Error('boom');", std::nullopt, "adapters/t.js: boom", true},
        {"await pelunox.wait('#never', 300);", std::nullopt, "adapters/t.js: timeout waiting for #never", true},
        // A syntax error compiles nothing: a failure, never a success.
        {"return {;", std::nullopt, "adapter 'adapters/t.js' produced no result"},
    };
    for (const auto& c : cases) {
        auto r = run(c.script, Json{{"a", 7}});
        if (c.value) {
            ASSERT_TRUE(r) << c.script << ": " << r.error().text;
            EXPECT_EQ(*r, *c.value) << c.script;
        } else {
            ASSERT_FALSE(r) << c.script << " gave " << r->dump();
            EXPECT_EQ(r.error().text, c.error) << c.script;
            EXPECT_EQ(r.error().may_have_acted, c.may_have_acted) << c.script;
        }
    }
    const std::string not_found = "adapter script 'adapters/nope.js' not found in webapp-fixture";
    auto missing = loop.run(run_script(browser, skill, "adapters/nope.js", Json::object()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), not_found);

    // A reading script gets one more try, half a second later.
    const auto t0 = std::chrono::steady_clock::now();
    auto twice = loop.run(run_extract(browser, skill, "adapters/nope.js"));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), not_found + "; retry: " + not_found);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    test::write_text(skill.dir / "adapters" / "once.js",
                     "window.tries = (window.tries || 0) + 1; if (window.tries < 2) throw 'not yet'; return window.tries;");
    auto second = loop.run(run_extract(browser, skill, "adapters/once.js"));
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, Json(2));
}

TEST_F(AdapterChromium, LibraryLoadsOncePerDocumentAndAgainWhenGone)
{
    write_skill("window.__libEvals = (window.__libEvals || 0) + 1; window.pnlib = {twice: (n) => n * 2};");
    const std::string body = "return [window.__libEvals, pnlib.twice(pelunox.args.n)];";
    EXPECT_EQ(*run(body, Json{{"n", 2}}), Json::array({1, 4}));
    EXPECT_EQ(*run(body, Json{{"n", 3}}), Json::array({1, 6}));
    eval("delete window.pnlib");
    EXPECT_EQ(*run(body, Json{{"n", 1}}), Json::array({2, 2}));
    go(site.url("/app"));  // a new document starts without the library
    EXPECT_EQ(*run(body, Json{{"n", 1}}), Json::array({1, 2}));

    write_skill("window.pnlib = {;");  // a broken library fails the run
    eval("delete window.pnlib");
    auto broken = run("return 1;");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text, "adapter 'adapters/t.js' produced no result");
}

TEST_F(AdapterChromium, FetchReachesOnlyTheAppsOrigins)
{
    auto same = run("return await pelunox.fetch('/json');");
    ASSERT_TRUE(same) << same.error().text;
    EXPECT_EQ(*same, (Json{{"status", 200}, {"body", {{"hello", "world"}}}}));

    auto api_host = run("return await pelunox.fetch('" + api.url("/data") + "');");
    ASSERT_TRUE(api_host) << api_host.error().text;
    EXPECT_EQ(*api_host, (Json{{"status", 200}, {"body", {{"from", "api"}}}}));

    const std::string foreign = "http://localhost:" + std::to_string(site.port());
    auto refused = run("return await pelunox.fetch('" + foreign + "/json');");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "adapters/t.js: pelunox.fetch: origin not allowed: " + foreign);
}

TEST_F(AdapterChromium, TrustedInputReachesThePageAsRealInput)
{
    go(site.url("/input"));
    auto r = run(R"JS(
const results = [await pelunox.trustedClick(60.4, 29.6), await pelunox.trustedClick(60, 30, 'touch')];
document.getElementById('k').focus();
for (const [key, code, vk] of [['Enter', 'Enter', 13], ['Escape', 'Escape', 27], ['a', 'KeyA', 65], ['Tab', 'Tab', 9]])
  results.push(await pelunox.trustedKey(key, code, vk));
pelunox.click(document.getElementById('b'));  // synthetic: the page ignores it
return {results, log: window.log, value: document.getElementById('k').value,
        focused: document.activeElement && document.activeElement.id};
)JS");
    ASSERT_TRUE(r) << r.error().text;
    for (const auto& one : (*r)["results"])
        EXPECT_EQ(one, (Json{{"ok", true}}));
    EXPECT_EQ((*r)["log"], Json::array({"press:mouse", "press:touch", "down:Enter:13", "up:Enter", "down:Escape:27",
                                        "up:Escape", "down:a:65", "up:a", "down:Tab:9", "up:Tab"}));
    EXPECT_EQ((*r)["value"], "a");       // the one-character key typed its character
    EXPECT_NE((*r)["focused"], "k");     // Tab moved the focus on
}

TEST_F(AdapterChromium, OpsQueuedByThePageAreNeverPerformed)
{
    go(site.url("/input"));
    // What a page script can do: push ops into the running adapter's queue,
    // unstamped or with a stamp of its own making.
    auto r = run(R"JS(
const rec = (window.__pnRuns[window.__pnRunId] = window.__pnRuns[window.__pnRunId] || {queue: [], results: {}});
rec.queue.push({id: 'evil1', op: 'click', x: 60, y: 30});
rec.queue.push({id: 'evil2', op: 'key', key: 'x', code: 'KeyX', vk: 88, stamp: 'f00d'});
const answer = await pelunox.waitFn(() => rec.results.evil1 && rec.results.evil2 && [rec.results.evil1, rec.results.evil2], 5000);
const own = await pelunox.trustedClick(60, 30);
return {answer, own, log: window.log};
)JS");
    ASSERT_TRUE(r) << r.error().text;
    const Json refused = {{"ok", false}, {"error", "trusted input refused: not requested by an adapter run"}};
    EXPECT_EQ((*r)["answer"], Json::array({refused, refused}));
    EXPECT_EQ((*r)["own"], (Json{{"ok", true}}));
    EXPECT_EQ((*r)["log"], Json::array({"press:mouse"}));
}

TEST_F(AdapterChromium, RequestsOutsideARunAnswerAtOnce)
{
    // The observer's wrapper has no drain beside it and no run secret.
    test::write_text(skill.dir / "adapters" / "observe.js",
                     "const t0 = Date.now(); const r = await pelunox.trustedClick(1, 1); return {r, quick: Date.now() - t0 < 1000};");
    auto js = observer_install_js(skill);
    ASSERT_TRUE(js);
    Json out = eval(*js);
    ASSERT_TRUE(out.is_string()) << out.dump();
    EXPECT_EQ(Json::parse(out.get<std::string>()),
              (Json{{"r", {{"ok", false}, {"error", "no adapter run context"}}}, {"quick", true}}));
}

TEST_F(AdapterChromium, EachOpIsPerformedOnceAndKeysAreNeverLeftDown)
{
    go(site.url("/input"));
    // A request whose waiter gave up still gets its one press, never a
    // second, also when the run ends before the drain's poll has come round
    // to it; a run that ends while its drain presses a key still gets the
    // key's release.
    for (int i = 0; i < 4; ++i) {
        auto r = run("pelunox.trustedKey('b', 'KeyB', 66, 1); await pelunox.sleep(125 + pelunox.args.i * 20); return 1;",
                     Json{{"i", i}});
        ASSERT_TRUE(r) << r.error().text;
    }
    auto timed_out = run("return {r: await pelunox.trustedClick(60, 30, 'mouse', 1)};");
    ASSERT_TRUE(timed_out) << timed_out.error().text;
    EXPECT_EQ((*timed_out)["r"], (Json{{"ok", false}, {"error", "trusted input timeout"}}));
    // Let a drain of a later run find nothing left to do.
    ASSERT_TRUE(run("await pelunox.sleep(400); return 1;"));
    Json log = eval("window.log");
    int down = 0, up = 0, press = 0;
    for (const auto& e : log) {
        const std::string s = e.get<std::string>();
        down += s.starts_with("down:");
        up += s.starts_with("up:");
        press += s.starts_with("press:");
    }
    EXPECT_EQ(down, up) << log.dump();
    EXPECT_EQ(down, 4) << log.dump();
    EXPECT_EQ(press, 1) << log.dump();
}

TEST_F(AdapterChromium, AKeyIsReleasedWhenItsPressGetsNoAnswerInTime)
{
    go(site.url("/input"));
    // The page holds up its keydown longer than the drain waits for the
    // press to be answered; the press may have landed, so its release is
    // still sent, and the waiter hears that the press failed.
    auto r = run(R"JS(
document.addEventListener('keydown', (e) => {
  if (e.isTrusted && e.key === 'F') { const t = Date.now(); while (Date.now() - t < 6500) {} }
}, {once: true});
return {r: await pelunox.trustedKey('F', 'KeyF', 70, 20000), log: window.log};
)JS");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)["r"]["ok"], false) << r->dump();
    EXPECT_EQ((*r)["log"], Json::array({"down:F:70", "up:F"})) << r->dump();
}

TEST_F(AdapterChromium, RunsOnOnePageTakeTurns)
{
    go(site.url("/input"));
    test::write_text(skill.dir / "adapters" / "turn.js", R"JS(
const order = (window.order = window.order || []);
order.push(pelunox.args.who + ' starts');
const clicked = await pelunox.trustedClick(60, 30);
await pelunox.sleep(200);
order.push(pelunox.args.who + ' ends');
return {clicked};
)JS");
    auto start = [&](std::string who) {
        return asio::co_spawn(loop.executor(), run_script(browser, skill, "adapters/turn.js", Json{{"who", who}}),
                              asio::use_future);
    };
    auto first = start("x");
    auto second = start("y");
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, (Json{{"clicked", {{"ok", true}}}}));
    EXPECT_EQ(*b, (Json{{"clicked", {{"ok", true}}}}));
    Json order = eval("window.order");
    ASSERT_EQ(order.size(), 4u);
    // One run's start and end are never split by the other's.
    EXPECT_EQ(order[0].get<std::string>().substr(0, 1), order[1].get<std::string>().substr(0, 1)) << order.dump();
    EXPECT_EQ(eval("window.log"), Json::array({"press:mouse", "press:mouse"}));
}

TEST_F(AdapterChromium, EnsureOnHomeBringsForeignPagesBack)
{
    WebApp app;
    app.url = site.url("/app");
    struct Case {
        std::string start;
        std::string after;
    };
    const Case cases[] = {
        {"about:blank", site.url("/app")},
        {api.url("/elsewhere"), site.url("/app")},  // another site: home again
        {site.url("/json"), site.url("/json")},     // the app's own origin: left alone
    };
    for (const auto& c : cases) {
        go(c.start);
        loop.run(ensure_on_home(browser, app));
        EXPECT_EQ(eval("location.href"), c.after) << c.start;
    }
}


class DispatchChromium : public AdapterChromium {
protected:
    void SetUp() override
    {
        AdapterChromium::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!fs::exists("/usr/bin/node"))
            GTEST_SKIP() << "node is not installed";
        site.on_request([](const test::Received& r) {
            if (r.target == "/api/send")
                return test::Reply::json(200, R"({"id":1})");
            if (r.target == "/api/refuse")
                return test::Reply::json(500, R"({"error":"no"})");
            return html("<title>App</title><p>app</p>");
        });
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        const fs::path folder = state->skills_for_company("default").dir() / "webapp-fixture";
        auto api = [](std::string url, int expected) {
            return Json{{"method", "POST"},
                        {"url_template", std::move(url)},
                        {"request_headers", {{"Authorization", "Bearer {auth}"}, {"Content-Type", "application/json"}}},
                        {"body_template", R"({"text":"{text}"})"},
                        {"expected_status", expected},
                        {"arg_placeholders", {"text"}}};
        };
        Json interfaces = {
            {"send_message", {{"server", "send_ok"}, {"adapter", "adapters/send.js"}}},
            {"send_after_refusal", {{"server", "send_500"}, {"adapter", "adapters/send.js"}}},
            {"send_uncertain", {{"server", "send_garbage"}, {"adapter", "adapters/send.js"}}},
            {"send_via_api", {{"api", api(site.url("/api/send"), 200)}, {"server", "send_ok"}}},
            {"send_api_refused", {{"api", api(site.url("/api/refuse"), 200)}, {"server", "send_ok"}}},
            {"lookup_fail", {{"adapter", "adapters/fail.js"}}},
            {"echo_it", {{"server", "echo"}}},
            {"empty", Json::object()},
        };
        Json adapter = {{"format", 1},
                        {"platform", {{"slug", "fixture"}, {"home", site.url("/app")}}},
                        {"interfaces", interfaces}};
        test::write_text(folder / "SKILL.md", "---\nname: webapp-fixture\nenv: node\nserver: server.js\n---\n");
        test::write_text(folder / "adapter.json", adapter.dump());
        test::write_text(folder / "server.js", test::kSkillServer);
        test::write_text(folder / "adapters" / "send.js",
                         "window.sent = (window.sent || []).concat([pelunox.args.text]); "
                         "return {note: 'typed ' + pelunox.args.text};");
        test::write_text(folder / "adapters" / "fail.js", "return {ok: false, error: 'no such row'};");
        test::write_text(folder / "adapters" / "actions" / "resolve_peer.js",
                         "return {uid: '  u-' + pelunox.args.to + ' ', type: 3};");
        app = WebApp::make("fixture", "Fixture", site.url("/app"), "protected", "user");
        ASSERT_TRUE(secretary::manager_of(*state)->save_webapp_for("default", app));
        ASSERT_TRUE(secretary::manager_of(*state)->set_session_auth(state->secrets(), "default", "fixture", "tok-1"));
        app = *secretary::manager_of(*state)->webapp_for("default", "fixture");
    }
    void TearDown() override
    {
        if (state)
            skills::stop_server(state->skills, "webapp-fixture");
        AdapterChromium::TearDown();
    }
    DispatchOutcome dispatch(const std::string& interface, Json args, const WebApp& which)
    {
        auto services = network::dispatch_services(*state, which);
        return loop.run(dispatch_skill_interface(*state, browser, which, interface, std::move(args), services));
    }
    DispatchOutcome dispatch(const std::string& interface, Json args) { return dispatch(interface, std::move(args), app); }
    Json server_counts()
    {
        auto counts = loop.run(run_server_action_mgr(state->skills, "webapp-fixture", "counts", Json(), Json()));
        return counts ? Json::parse(*counts) : Json(counts.error().message());
    }

    std::shared_ptr<app::AppState> state;
    WebApp app;
};

TEST_F(DispatchChromium, UnhandledInterfacesLeaveThePageAlone)
{
    WebApp stranger = WebApp::make("stranger", "Stranger", "https://stranger.example/", "protected", "user");
    stranger.company_id = "default";
    const std::pair<std::string, const WebApp*> cases[] = {
        {"send_message", &stranger},   // no skill for the app
        {"Send_message", &app},        // names compare exactly
        {"nothing_like_it", &app},
        {"empty", &app},               // declared without any means
    };
    for (const auto& [interface, which] : cases) {
        go("about:blank");
        auto out = dispatch(interface, Json{{"text", "hi"}}, *which);
        EXPECT_EQ(out.kind, DispatchKind::NotHandled) << interface;
        EXPECT_EQ(eval("location.href"), "about:blank") << interface;
    }
}

TEST_F(DispatchChromium, FirstSuccessEndsItAndNothingIsSentTwice)
{
    struct Case {
        std::string interface;
        DispatchKind kind;
        std::string text;
        bool may_have_acted;
        int app_requests;  // requests the app's API got
        int typed;         // sends by the page adapter
    };
    const Case cases[] = {
        {"send_message", DispatchKind::Done, "sent (skill server)", false, 0, 0},
        // The server refused outright: the adapter sends, once.
        {"send_after_refusal", DispatchKind::Done, "typed hi (skill adapter)", false, 0, 1},
        // The server may have sent: nothing else is tried.
        {"send_uncertain", DispatchKind::Failed,
         "skill outcome uncertain for 'send_uncertain': protocol server 'send_garbage' bad reply: ", true, 0, 0},
        {"send_via_api", DispatchKind::Done, "done via API (200) (skill api)", false, 1, 0},
        {"send_api_refused", DispatchKind::Done, "sent (skill server)", false, 1, 0},
        {"lookup_fail", DispatchKind::Failed, "all skill tiers failed for 'lookup_fail'", false, 0, 0},
    };
    for (const auto& c : cases) {
        go(site.url("/app"));
        const size_t before = site.request_count();
        auto out = dispatch(c.interface, Json{{"text", "hi"}, {"to", "Ann"}});
        EXPECT_EQ(out.kind, c.kind) << c.interface;
        EXPECT_TRUE(out.text.starts_with(c.text)) << c.interface << ": " << out.text;
        EXPECT_EQ(out.may_have_acted, c.may_have_acted) << c.interface;
        int api_hits = 0;
        auto requests = site.requests();
        for (size_t i = before; i < requests.size(); ++i)
            if (requests[i].target.starts_with("/api/")) {
                ++api_hits;
                EXPECT_EQ(requests[i].header("Authorization"), "Bearer tok-1") << c.interface;
                EXPECT_EQ(requests[i].body, R"({"text":"hi"})") << c.interface;
            }
        EXPECT_EQ(api_hits, c.app_requests) << c.interface;
        Json sent = eval("window.sent || []");
        EXPECT_EQ(static_cast<int>(sent.size()), c.typed) << c.interface;
    }

    // A rendered request for another host is never replayed with the
    // session (adapter.json cannot name one; the rendering could).
    auto elsewhere = network::dispatch_services(*state, app);
    const std::string foreign = api.url("/api/send");
    elsewhere.render = [foreign](const skills::ApiTemplate&, const auto&) {
        return std::optional(ReplayRequest{"POST", foreign, {{"Authorization", "Bearer {auth}"}}, std::nullopt});
    };
    auto out = loop.run(dispatch_skill_interface(*state, browser, app, "send_via_api", Json{{"text", "hi"}}, elsewhere));
    EXPECT_EQ(out.text, "sent (skill server)");
    EXPECT_EQ(api.request_count(), 0u);
    EXPECT_EQ(server_counts(), (Json{{"send_ok", 3}, {"send_500", 1}, {"send_garbage", 1}}));
}

TEST_F(DispatchChromium, PeerResolutionAddsUidAndType)
{
    const Json args = {{"to", "Ann"}, {"uid", "  "}};
    auto out = dispatch("echo_it", args);
    ASSERT_EQ(out.kind, DispatchKind::Done) << out.text;
    const std::string suffix = " (skill server)";
    ASSERT_TRUE(out.text.ends_with(suffix)) << out.text;
    Json sent = Json::parse(out.text.substr(0, out.text.size() - suffix.size()));
    EXPECT_EQ(sent["args"], (Json{{"to", "Ann"}, {"uid", "u-Ann"}, {"type", 3}}));
    EXPECT_EQ(args, (Json{{"to", "Ann"}, {"uid", "  "}}));  // the caller's value is its own
}

}  // namespace
}  // namespace pelunox::secretary::adapter

// The browser tool's own layer over the real application state: the reply
// forms of every operation, the handoff hold, the mirroring of engine tabs
// into the side panel with its events on /api/events, screenshots and the
// extraction call against the scripted provider. The engine here is a
// recording stand-in that answers "<operation> <args>", so the texts the
// tool layer adds around the engine's answers can be read exactly; the real
// engine's own answers are checked by the browser turn tests.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/api_fixture.hpp"
#include "browser/app_tabs.hpp"
#include "core/text/base64.hpp"
#include "services/turn_services.hpp"
#include "stores/provider_store.hpp"
#include "support/private_reach.hpp"
#include "support/recording_engine.hpp"
#include "support/scripted_server.hpp"
#include "tools/tab_url.hpp"
#include "tools/tools.hpp"

using namespace pelunox;
namespace asio = boost::asio;
using browser_agent::adapter::BackendTab;
using test::StandInEngine;

namespace {

// Runs op to its end on the calling thread, on an io_context made for this call. run() returns
// once the coroutine has finished, so get() does not block; it returns the text or rethrows what
// the coroutine threw.
std::string await_text(asio::awaitable<std::string> op)
{
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(op), asio::use_future);
    io.run();
    return done.get();
}

BackendTab engine_tab(std::string id, std::string title, std::string url, bool active)
{
    return BackendTab{std::move(id), std::move(title), std::move(url), active};
}

struct BrowserTool : ::testing::Test {
    test::RoutedApi api;
    std::shared_ptr<StandInEngine> engine = std::make_shared<StandInEngine>();
    std::unique_ptr<test::SseClient> sse;

    void SetUp() override
    {
        auto held = std::make_shared<browser_agent::adapter::NativeBrowserAdapter>();
        held->backend = engine;
        *api.app->browser_engine->lock() = held;
        sse = std::make_unique<test::SseClient>(api.port(), "/api/events");
        ASSERT_EQ(sse->next()->event, "__heartbeat");
    }
    // Each call makes a new Tools over the same application: two ids are two sessions that share
    // one engine, one side panel and one handoff.
    tools::Tools session(const std::string& id)
    {
        return tools::Tools::make(tools::ToolContext{api.dir.path, std::nullopt}, services::make_turn_services(api.app),
                                  id, "m1");
    }
    // The next event of the tools: "type id" ("type reason" for a handoff).
    std::string next_event()
    {
        // The five seconds count for each frame, so a heartbeat starts the wait again. With no
        // further frame the result is "none", which the test's comparison then reports.
        while (auto f = sse->next(std::chrono::seconds(5))) {
            if (f->event == "__heartbeat")
                continue;
            Json data = *parse_json(f->data);
            // The payload's fields choose the form: a reason comes first, then a whole tab, then a
            // bare tab_id. An apptab.closed with only the tab_id web-1 reads "apptab.closed
            // web-1", while one carrying the tab also shows its title.
            if (data.contains("reason"))
                return f->event + " " + data["reason"].get<std::string>();
            if (data.contains("tab"))
                return f->event + " " + data["tab"]["id"].get<std::string>() + " " +
                       data["tab"]["title"].get<std::string>();
            return f->event + " " + data.value("tab_id", std::string());
        }
        return "none";
    }
    // Returns a copy taken under the lock, which is released when the statement ends. The copy
    // does not follow later changes, so ask again after each step.
    browser::AppTabs tabs() { return *api.app->app_tabs().lock(); }
};

constexpr const char* kNoView = "[view] side panel has no tab shown right now";

// Two addresses count as the same page when these forms are equal. The first case shows several
// steps at once: blanks trimmed, scheme and host in lower case, default port 443, query, fragment
// and trailing slash dropped, while the path /Docs keeps its capital letter.
TEST(TabUrl, AddressesCompareInTheirNormalForm)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" HTTPS://LocalHost:443/Docs/?q=1#top ", "https://localhost/Docs"},
        {"http://localhost", "http://localhost"},
        {"http://localhost//", "http://localhost"},
        {"http://localhost:8080/app/", "http://localhost:8080/app"},
        {"about:blank", "about://blank"},
        {"file:///C:/work/", "file:///C:/work"},
        {"localhost/path/#x", "localhost/path"},
        {"http://u:p@h.test/a", "http://h.test/a"},
        {"http://localhost/a?x=1", "http://localhost/a"},
        {"http://localhost/a/#b", "http://localhost/a"},
        {"http://h.test/a/./b/../c", "http://h.test/a/c"},
        {"http://h.test/a b", "http://h.test/a%20b"},
        {"ws://h.test:80/", "ws://h.test"},
        {"http://h.test:99999/", "http://h.test:99999"},  // no valid port: not parsed, cut as text
        {"http://B\xC3\x9C" "CHER.test/a", "http://xn--bcher-kva.test/a"},
        {"http://0x7f.1:8080/a", "http://127.0.0.1:8080/a"},
        {"http://[0:0::1]/a/", "http://[::1]/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tools::normalize_tab_url(c.in), c.out) << c.in;
    // Panel ids carry a "web-" prefix that engine ids lack. Repeated prefixes are removed and a
    // bare engine id passes unchanged, so either form can name a tab.
    EXPECT_EQ(tools::engine_tab_id("web-web-abrw"), "abrw");
    EXPECT_EQ(tools::engine_tab_id("abrw"), "abrw");
}

TEST_F(BrowserTool, EveryOperationAnswersTheEngineTextInItsFrame)
{
    engine->tabs = {engine_tab("abrw", "Home", "http://page.test/home", true)};
    tools::Tools t = session("s1");
    const std::string view = "[view] side panel shows \"Home\" (http://page.test/home) \u2014 the user sees your pages "
                             "live; no extra show step exists";
    struct Case {
        std::function<asio::awaitable<std::string>(const tools::Tools&)> op;
        std::string reply;
    } cases[] = {
        {[](const tools::Tools& t) { return t.browser_open("http://other.test/", true); },
         "[ctx]\nnavigate http://other.test/ new\n" + view},
        {[](const tools::Tools& t) { return t.browser_tab_new("http://other.test/b"); },
         "tab_new http://other.test/b\n" + view},
        {[](const tools::Tools& t) { return t.browser_tab_switch("web-web-abrw"); }, "tab_switch abrw\n" + view},
        {[](const tools::Tools& t) { return t.browser_tab_close("abrw"); }, "tab_close abrw\n" + view},
        {[](const tools::Tools& t) { return t.browser_tab_list(); }, "list_tabs"},
        {[](const tools::Tools& t) { return t.browser_snapshot(); }, "[ctx]\npage text\n" + view},
        {[](const tools::Tools& t) { return t.browser_read(); }, "[ctx]\nread\n" + view},
        {[](const tools::Tools& t) { return t.browser_click("[3]"); }, "click [3]"},
        {[](const tools::Tools& t) { return t.browser_fill("2", "ann"); }, "fill 2 ann"},
        {[](const tools::Tools& t) { return t.browser_type("2", "ann"); }, "type 2 ann"},
        {[](const tools::Tools& t) { return t.browser_press("Enter"); }, "press Enter"},
        {[](const tools::Tools& t) { return t.browser_scroll(std::nullopt, std::nullopt, std::nullopt); },
         "scroll - - -"},
        {[](const tools::Tools& t) { return t.browser_scroll("4", "down", 200); }, "scroll '4' 'down' 200"},
        {[](const tools::Tools& t) { return t.browser_eval("1+1"); }, "eval 1+1"},
        {[](const tools::Tools& t) { return t.browser_back(); }, "back"},
        {[](const tools::Tools& t) { return t.browser_forward(); }, "forward"},
        {[](const tools::Tools& t) { return t.browser_reload(); }, "reload"},
        {[](const tools::Tools& t) { return t.browser_close(); }, "close_active_tab\n" + view},
        {[](const tools::Tools& t) { return t.browser_dropdown_options(0); }, "options 0"},
        {[](const tools::Tools& t) { return t.browser_select_dropdown(2, "Blue"); }, "select 2 Blue"},
        {[](const tools::Tools& t) { return t.browser_find_text("otter"); }, "find_text otter"},
        {[](const tools::Tools& t) { return t.browser_find_elements("a.x"); }, "find_elements a.x"},
        {[](const tools::Tools& t) { return t.browser_screenshot("shot.png"); }, "saved shot.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(await_text(c.op(t)), c.reply);
    // The mirrored engine tab is the one the view line names.
    EXPECT_EQ(next_event(), "apptab.opened web-abrw Home");
    EXPECT_EQ(next_event(), "apptab.activated web-abrw");

    // An address the engine already shows switches to its tab instead.
    engine->take();
    // In normal form this address equals the Home tab's: the scheme's case, the trailing slash and
    // the fragment do not count. The reply quotes it as it was given.
    EXPECT_EQ(await_text(t.browser_open("HTTP://page.test/home/#top", false)),
              "HTTP://page.test/home/#top was already open \u2014 switched to its tab instead of navigating again.\n"
              "tab_switch abrw\n" +
                  view);
    // The query is dropped in the comparison too, so an address that differs from an open tab only
    // in ?x=1 switches to that tab rather than opening another.
    EXPECT_EQ(await_text(t.browser_tab_new("http://page.test/home?x=1")),
              "http://page.test/home?x=1 was already open \u2014 switched to its existing tab instead of opening a "
              "duplicate.\ntab_switch abrw\n" +
                  view);
    EXPECT_EQ(engine->take(), (std::vector<std::string>{"tab_switch abrw", "tab_switch abrw"}));

    // Without an engine in the process every operation answers the no-runtime text.
    *api.app->browser_engine->lock() = nullptr;
    // The click's reply serves as the expected text for the open below. That open names an address
    // a tab already shows, so it also proves that the already-open shortcut does not answer
    // without an engine.
    std::string none = await_text(t.browser_click("1"));
    EXPECT_TRUE(none.starts_with("No embedded UI runtime in this process")) << none;
    EXPECT_EQ(await_text(t.browser_open("http://page.test/home", false)), none);
    EXPECT_TRUE(engine->take().empty());
}

// Opening a page the model may not reach is refused with a sentence the
// model reads, before the engine is asked (the engine checks the later
// hops itself); the side-panel tab of another app does not download it.
TEST_F(BrowserTool, PagesTheModelMayNotReachAreRefusedBeforeTheEngine)
{
    test::ScriptedServer local;
    local.on_request([](const test::Received&) { return test::Reply::text(200, "<title>Local</title>local secret"); });
    tools::Tools t = session("s1");
    const std::string api_port = std::to_string(api.port());
    // The manager's own address is told by host and port together: the scripted server shares the
    // host but gets the private-network refusal. The name localhost yields this same text, so the
    // reason names the address reached and not the host as typed.
    const std::string own = "127.0.0.1:" + api_port + " is this manager's own address, which the model's tools never "
                            "reach.";
    const std::string local_refused =
        "127.0.0.1 is an address on this machine or a private network, which may not be reached from here while the "
        "guard's setting allow_private_network is off (Settings \u2192 Guard).";
    const std::string metadata = "169.254.169.254 is a link-local address (where cloud machines answer with their "
                                 "credentials), which the model's tools never reach.";
    // By default a page on this machine opens: the preview of a local
    // server.
    EXPECT_FALSE(await_text(t.browser_open(local.url("/page"), false)).starts_with("Refused"));
    EXPECT_FALSE(await_text(t.browser_tab_new(local.url("/page"))).starts_with("Refused"));
    EXPECT_EQ(engine->take(),
              (std::vector<std::string>{"navigate " + local.url("/page"), "tab_new " + local.url("/page")}));
    struct Case {
        std::string url;
        std::string refused;  // private addresses refused
        std::string allowed;  // allowed; empty: the engine is asked
    } cases[] = {
        {"http://127.0.0.1:" + api_port + "/api/providers", own, own},
        {"http://localhost:" + api_port + "/api/settings", own, own},
        {"http://[::1]:" + api_port + "/api/providers",
         "[::1]:" + api_port + " is this manager's own address, which the model's tools never reach.",
         "[::1]:" + api_port + " is this manager's own address, which the model's tools never reach."},
        {local.url("/page"), local_refused, ""},
        {"http://169.254.169.254/latest/meta-data/", metadata, metadata},
    };
    // Both passes use the same table. The own address and the link-local one stay refused whatever
    // the setting says; just the local server's page changes, from refused to handed to the
    // engine.
    for (bool allowed : {false, true}) {
        test::PrivateReach reach(allowed);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.url + (allowed ? " (private allowed)" : ""));
            const std::string& reason = allowed ? c.allowed : c.refused;
            std::string opened = await_text(t.browser_open(c.url, false));
            std::string tab = await_text(t.browser_tab_new(c.url));
            std::vector<std::string> asked = engine->take();
            if (reason.empty()) {
                EXPECT_EQ(asked, (std::vector<std::string>{"navigate " + c.url, "tab_new " + c.url}));
                continue;
            }
            EXPECT_EQ(opened, "Refused to open " + c.url + ": " + reason);
            EXPECT_EQ(tab, opened);
            EXPECT_TRUE(asked.empty()) << asked.size();
        }
    }
    // The side panel's legacy alias opens through the browser.
    {
        test::PrivateReach reach(false);
        EXPECT_TRUE(await_text(t.open_app("browser", local.url("/page"), std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, false))
                        .ends_with("Refused to open " + local.url("/page") + ": " + local_refused));
    }
    // Nothing has fetched the page so far, not even the opens that were allowed: the address check
    // itself sends no request to the target.
    EXPECT_EQ(local.request_count(), 0u);

    // A tab of another app downloads the page only where the model may go.
    auto note_tab = [&](const std::string& url) {
        // Unlike a browser tab, this tab's page is downloaded by the application and its text is
        // part of the reply, so the marker text shows whether the download took place.
        return await_text(t.open_app("notes", url, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false));
    };
    {
        test::PrivateReach reach(false);
        std::string refused = note_tab(local.url("/page"));
        EXPECT_EQ(refused.find("local secret"), std::string::npos) << refused;
        EXPECT_EQ(local.request_count(), 0u);
        std::string keys = note_tab("http://127.0.0.1:" + api_port + "/api/providers");
        EXPECT_EQ(keys.find("\"providers\""), std::string::npos) << keys;
    }
    test::PrivateReach reach(true);
    EXPECT_NE(note_tab(local.url("/page")).find("local secret"), std::string::npos);
    EXPECT_EQ(local.request_count(), 1u);
}

// The steps build on one another: the panel left by one is the starting point of the next, so a
// step cannot be moved or dropped alone.
TEST_F(BrowserTool, MirroringFollowsTheEngineTabsAndSendsItsEventsInOrder)
{
    tools::Tools t = session("s1");
    auto sync = [&] {
        // await_text takes an awaitable that yields a string, so the sync is wrapped in a
        // coroutine that returns an empty one. t is a parameter and not a capture, so the
        // coroutine does not depend on the lambda object's lifetime.
        await_text([](const tools::Tools& t) -> asio::awaitable<std::string> {
            co_await t.sync_browser_tabs();
            co_return std::string();
        }(t));
    };
    engine->tabs = {engine_tab("1", "One", "http://one.test/", false),
                    engine_tab("2", "   ", "http://two.test/", true)};
    sync();
    EXPECT_EQ(next_event(), "apptab.opened web-1 One");
    // A title of blanks alone is replaced by the tab's address.
    EXPECT_EQ(next_event(), "apptab.opened web-2 http://two.test/");
    EXPECT_EQ(next_event(), "apptab.activated web-2");
    EXPECT_EQ(tabs().active, "web-2");

    // A title change, then tab 1 gone: updated, then closed with only its id.
    engine->tabs = {engine_tab("2", "Two", "http://two.test/", true)};
    sync();
    EXPECT_EQ(next_event(), "apptab.updated web-2 Two");
    EXPECT_EQ(next_event(), "apptab.closed web-1");

    // A document the user looks at keeps the panel.
    browser::Tab doc;
    doc.id = "doc1";
    doc.title = "Notes";
    doc.app = "document";
    // This makes doc1 the active tab but sends no event: the next one read below is the opening of
    // web-3.
    EXPECT_TRUE(t.upsert_app_tab(doc, true));
    engine->tabs = {engine_tab("2", "Two", "http://two.test/", false), engine_tab("3", "Three", "http://3.test/", true)};
    sync();
    EXPECT_EQ(next_event(), "apptab.opened web-3 Three");
    EXPECT_EQ(tabs().active, "doc1");

    // No engine tab is active: a "web-" active id moves to the last tab, silently.
    api.app->app_tabs().lock()->active = "web-3";
    engine->tabs = {engine_tab("2", "Two", "http://two.test/", false)};
    sync();
    EXPECT_EQ(next_event(), "apptab.closed web-3");
    // With web-3 gone the list holds web-2 and then doc1, so the last tab is the document, though
    // web-2 is still open in the engine.
    EXPECT_EQ(tabs().active, "doc1");

    // Nothing changed: saved, and no event (the next one is the marker's).
    std::filesystem::remove(browser::app_tabs_path(api.dir.path));
    // The file was removed just before, so finding it again proves that this sync wrote it even
    // without a change.
    sync();
    EXPECT_TRUE(std::filesystem::exists(browser::app_tabs_path(api.dir.path)));
    // Events arrive in order, so reading the marker next proves that the sync sent none, without
    // waiting for a timeout.
    t.emit_apptab("apptab.marker", Json{{"tab_id", "m"}});
    EXPECT_EQ(next_event(), "apptab.marker m");
    auto saved = browser::load_app_tabs(api.dir.path);
    ASSERT_EQ(saved.tabs.size(), 2u);
    EXPECT_EQ(saved.tabs[0].id, "web-2");
    EXPECT_EQ(saved.tabs[1].id, "doc1");
}

// Walks a handoff from start to end with two sessions: one hands the browser over, both are
// refused, and just the one that started it can end it.
TEST_F(BrowserTool, AHandoffHoldsEveryActionThatChangesThePage)
{
    engine->tabs = {engine_tab("abrw", "Login", "http://page.test/login", true)};
    tools::Tools mine = session("s1");
    tools::Tools other = session("s2");
    await_text(mine.list_tabs());  // mirrors web-abrw into the panel
    EXPECT_EQ(next_event(), "apptab.opened web-abrw Login");
    EXPECT_EQ(next_event(), "apptab.activated web-abrw");
    // Clears the calls made by the mirroring, so that the empty record expected after the refusals
    // speaks for the held operations alone.
    engine->take();

    EXPECT_EQ(await_text(mine.browser_handoff("captcha")),
              "The browser window is now interactive for the user (reason: captcha). Call ask_user now and wait for "
              "their reply; browser control returns to you once they answer.");
    EXPECT_TRUE(engine->shown);
    EXPECT_EQ(next_event(), "browser.handoff.started captcha");

    const std::string refusal = "The browser is handed to the user (reason: captcha). Do NOT act on it \u2014 call "
                                "ask_user and wait for their reply; control returns to you after they answer.";
    // Any session is held: the engine and its page are the whole process's.
    std::function<asio::awaitable<std::string>(const tools::Tools&)> held[] = {
        [](const tools::Tools& t) { return t.browser_open("http://elsewhere.test/", false); },
        [](const tools::Tools& t) { return t.browser_open("http://page.test/login", false); },
        [](const tools::Tools& t) { return t.browser_tab_new("http://elsewhere.test/"); },
        [](const tools::Tools& t) { return t.browser_tab_switch("abrw"); },
        [](const tools::Tools& t) { return t.browser_tab_close("abrw"); },
        [](const tools::Tools& t) { return t.browser_click("1"); },
        [](const tools::Tools& t) { return t.browser_fill("1", "x"); },
        [](const tools::Tools& t) { return t.browser_type("1", "x"); },
        [](const tools::Tools& t) { return t.browser_press("Enter"); },
        [](const tools::Tools& t) { return t.browser_scroll(std::nullopt, "down", std::nullopt); },
        [](const tools::Tools& t) { return t.browser_eval("1"); },
        [](const tools::Tools& t) { return t.browser_back(); },
        [](const tools::Tools& t) { return t.browser_forward(); },
        [](const tools::Tools& t) { return t.browser_reload(); },
        [](const tools::Tools& t) { return t.browser_close(); },
        [](const tools::Tools& t) { return t.browser_select_dropdown(1, "a"); },
        [](const tools::Tools& t) { return t.browser_find_text("a"); },
        [](const tools::Tools& t) { return t.activate_tab("web-abrw"); },
        [](const tools::Tools& t) {
            return t.open_app("browser", "http://elsewhere.test/", std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, false);
        },
    };
    // The session that started the handoff gets no exception, so both are tried. The comparison is
    // made at the end of the reply because open_app may put text before the refusal.
    for (const auto& op : held)
        for (const tools::Tools* t : {&other, &mine}) {
            std::string reply = await_text(op(*t));
            EXPECT_TRUE(reply.ends_with(refusal)) << t->session_id << ": " << reply;
        }
    EXPECT_EQ(other.close_tab("web-abrw"), refusal);
    EXPECT_TRUE(engine->take().empty());
    // Reading goes on.
    EXPECT_EQ(await_text(other.browser_snapshot()).find("page text"), 6u);
    EXPECT_EQ(await_text(other.browser_tab_list()), "list_tabs");

    // The user's answer to that session's question ends the handoff.
    other.end_handoff();
    // Ending it from a session that did not start it changes nothing; the hold goes when mine ends
    // it, and then other can act again.
    EXPECT_EQ(await_text(other.browser_click("1")), refusal);
    mine.end_handoff();
    EXPECT_EQ(await_text(other.browser_click("1")), "click 1");

    // A handoff before any engine exists shows nothing and starts nothing.
    *api.app->browser_engine->lock() = nullptr;
    // The first handoff set this flag, so it is reset to see whether the second one shows a
    // window.
    engine->shown = false;
    await_text(mine.browser_handoff("login"));
    EXPECT_FALSE(engine->shown);
    EXPECT_EQ(next_event(), "browser.handoff.started login");
    EXPECT_NE(mine.handoff_blocked()->find("(reason: login)"), std::string::npos);
}

// The order matters: list_tabs puts web-abrw into the panel, and the close further down needs it
// there, since a close of an unlisted id stops at "Tab not found".
TEST_F(BrowserTool, SidePanelTabsReachTheEngineOnlyThroughListedTabs)
{
    tools::Tools t = session("s1");
    engine->tabs = {engine_tab("abrw", "Page", "http://page.test/", true)};
    // An unlisted id the engine has is read from the engine; one it lacks is not found.
    EXPECT_EQ(await_text(t.get_tab("web-abrw")), "tab_read web-abrw");
    EXPECT_EQ(await_text(t.get_tab("web-9")), "Tab not found: web-9");
    EXPECT_EQ(await_text(t.get_tab("notes")), "Tab not found: notes");
    // A "web-" id the list does not hold leaves the engine alone.
    EXPECT_EQ(t.close_tab("web-9"), "Tab not found: web-9");
    EXPECT_EQ(engine->take(), (std::vector<std::string>{"tab_read web-abrw"}));

    std::string listed = await_text(t.list_tabs());
    EXPECT_TRUE(listed.starts_with("Open tabs (1):\n- web-abrw \u2014 Page [page] (shown in the side panel)\n    "
                                   "http://page.test/\n\n[view] side panel shows \"Page\""))
        << listed;
    EXPECT_EQ(await_text(t.activate_tab("web-abrw")), "Switched the browser to http://page.test/ and showed it in the side "
                                                "panel.");
    EXPECT_EQ(engine->take(), (std::vector<std::string>{"tab_switch abrw"}));
    EXPECT_EQ(next_event(), "apptab.opened web-abrw Page");
    EXPECT_EQ(next_event(), "apptab.activated web-abrw");
    // The first activation comes from the mirroring in list_tabs, this one from activate_tab,
    // which sends it even though the tab was already active.
    EXPECT_EQ(next_event(), "apptab.activated web-abrw");

    // Closing the listed mirror closes the engine's tab on a task of its own.
    EXPECT_EQ(t.close_tab("web-abrw"), "Closed tab web-abrw");
    // A close asked for through the panel sends the whole tab, title included, where a close found
    // by mirroring sends just the id.
    EXPECT_EQ(next_event(), "apptab.closed web-abrw Page");
    std::vector<std::string> closed;
    // Waits up to 500 times 10 ms, about five seconds, for that task. take() empties the record,
    // so the loop stops at the first result that holds something and keeps it for the comparison.
    for (int i = 0; i < 500 && closed.empty(); ++i) {
        closed = engine->take();
        if (closed.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"tab_close abrw"}));
    EXPECT_EQ(tabs().active, std::nullopt);
}

// Without a file name the engine's answer is taken as image data, queued for the session and
// replaced by a short text; an answer that is no image becomes the reply as it stands. An empty
// file name still counts as a name, and std::nullopt alone asks for the attachment.
TEST_F(BrowserTool, ScreenshotsAreQueuedForTheNextRequest)
{
    tools::Tools t = session("s1");
    // Builds just the start of a PNG, enough for the size to be read: the signature, the IHDR
    // chunk's header and its 13 bytes of data. There are no pixels.
    auto png = [](uint32_t w, uint32_t h) {
        std::string b = "\x89PNG\r\n\x1a\n";
        // The length is given because the text starts with zero bytes; without it the string would
        // end at the first one and be empty.
        b += std::string("\0\0\0\rIHDR", 8);
        // Width and height go in with the highest byte first, as PNG stores them: 1280 becomes the
        // bytes 0, 0, 5, 0 and 800 becomes 0, 0, 3, 32.
        for (uint32_t v : {w, h})
            for (int s = 24; s >= 0; s -= 8)
                b += static_cast<char>((v >> s) & 0xFF);
        return pelunox::base64_encode(b + std::string(5, '\0'));
    };
    struct Case {
        std::string shot;
        std::string reply;
        bool queued;
    } cases[] = {
        {png(1280, 800), "Screenshot captured: 1280x800. The image is attached to this result.", true},
        {pelunox::base64_encode("\xFF\xD8\xFF\xE0 a jpeg body of some length"),
         "Screenshot captured. The image is attached to this result.", true},
        {"not base64!", "not base64!", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        engine->shot = c.shot;
        EXPECT_EQ(await_text(t.browser_screenshot(std::nullopt)), c.reply);
        auto queued = t.take_pending_images();
        ASSERT_EQ(queued.size(), c.queued ? 1u : 0u) << c.reply;
        if (c.queued) {
            EXPECT_EQ(queued[0].first, "browser_screenshot");
            EXPECT_EQ(queued[0].second, "data:image/png;base64," + c.shot);
        }
    }
    // With a file name the engine's report is the reply and nothing is queued.
    EXPECT_EQ(await_text(t.browser_screenshot("")), "saved ");
    EXPECT_TRUE(t.take_pending_images().empty());
}

TEST_F(BrowserTool, ExtractionAsksTheFirstEnabledModelAboutThePage)
{
    tools::Tools t = session("s1");
    test::ScriptedServer model;
    EXPECT_EQ(await_text(t.browser_extract("q")),
              "Extraction failed: no model provider configured. Add a provider in Settings first.");
    // The snapshot is recorded even though no provider exists, so the page is read before a model
    // is looked up.
    EXPECT_EQ(engine->take(), (std::vector<std::string>{"snapshot"}));

    // The first model of the provider is disabled: the second one is asked.
    {
        // The block releases the store's lock before browser_extract runs, which reads the same
        // store to choose a model.
        auto providers = api.app->providers().lock();
        auto p = providers->create_provider("openai", model.url("/v1"), "sk-x");
        ASSERT_TRUE(p);
        ASSERT_TRUE(providers->add_model(p->id, "off-model", "Off"));
        ASSERT_TRUE(providers->add_model(p->id, "on-model", "On"));
        ASSERT_TRUE(providers->set_model_enabled(p->id, "off-model", false));
    }
    // The blanks before the answer matter: the expected result has them trimmed.
    model.push(test::Reply::json(
        200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"  Three quotes."}}]})"));
    // Two characters beyond the 60000 that are sent: the expected message ends the run of a's with
    // an ellipsis, and neither b nor c is in it.
    engine->page = std::string(60000, 'a') + "bc";
    EXPECT_EQ(await_text(t.browser_extract("the quotes")), "<url>\nhttp://page.test/now\n</url>\n<query>\nthe quotes\n"
                                                    "</query>\n<result>\nThree quotes.\n</result>");
    ASSERT_EQ(model.request_count(), 1u);
    Json body = Json::parse(model.requests()[0].body);
    EXPECT_EQ(body["model"], "on-model");
    EXPECT_FALSE(body.value("stream", false));
    EXPECT_FALSE(body.contains("tools"));
    ASSERT_EQ(body["messages"].size(), 2u);
    const std::string prompt = body["messages"][0]["content"].get<std::string>();
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // The length in bytes, with the beginning and the end checked below, pins the prompt without
    // repeating it; a new wording of another length must change this number too.
    EXPECT_EQ(prompt.size(), 911u);
    EXPECT_TRUE(prompt.starts_with("You are an expert at extracting data from the markdown of a webpage.\n\n<input>\n"));
    EXPECT_TRUE(prompt.ends_with("directly output the relevant information or that the information is unavailable."
                                 "\n</output>"));
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(body["messages"][1]["content"], "<query>\nthe quotes\n</query>\n\n<webpage_content>\n" +
                                                  std::string(60000, 'a') + "\u2026\n</webpage_content>");

    // A provider error is the reply's tail; a failed snapshot is the whole reply.
    model.push(test::Reply::json(401, R"({"error":{"message":"bad key"}})"));
    std::string failed = await_text(t.browser_extract("q"));
    EXPECT_TRUE(failed.starts_with("Extraction failed: ")) << failed;
    EXPECT_NE(failed.find("bad key"), std::string::npos) << failed;
    engine->fail_snapshot = true;
    EXPECT_EQ(await_text(t.browser_extract("q")), "Bridge unreachable");
    // Still two: the extraction with the failed snapshot did not ask the model.
    EXPECT_EQ(model.request_count(), 2u);
}

}  // namespace

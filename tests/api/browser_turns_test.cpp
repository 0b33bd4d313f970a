// Whole chat turns that browse with the real in-app engine: a private Xvfb,
// the embedded UI runtime started as a manager starts it (by the first
// browser call), fixture pages on
// 127.0.0.1 and the scripted provider. The turns call the browser natively
// and from code actions; the side panel's apptab.* events are read from
// /api/events in the order the UI gets them.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "browser/app_tabs.hpp"
#include "browser_agent/adapter/app_handle.hpp"
#include "browser_agent/adapter/backend.hpp"
#include "browser_agent/adapter/native_webview.hpp"
#include "desktop/xvfb_support.hpp"
#include "models/surface.hpp"
#include "stores/provider_store.hpp"
#include "support/scripted_server.hpp"

using namespace pelunox;
using test::ModelCall;

namespace {

// One private X server and one embedded UI runtime for the whole process,
// started as a manager starts its runtime. At the end the UI thread is
// parked in a job of ours before the X server goes: the toolkit ends the
// process with status 1 when its display disappears under a running loop.
class UiRuntime : public ::testing::Environment {
public:
    static UiRuntime& get()
    {
        static UiRuntime* runtime = static_cast<UiRuntime*>(::testing::AddGlobalTestEnvironment(new UiRuntime));
        return *runtime;
    }
    bool ready()
    {
        std::call_once(started_, [this] {
            if (!desktop_test::on_path("Xvfb"))
                return;
            x_.emplace();
            if (!x_->display())
                return;
            ::setenv("DISPLAY", x_->name().c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            // As a manager: the first browser call of a turn starts it.
            browser_agent::adapter::allow_ui_runtime_on_first_use();
            ready_ = true;
        });
        return ready_;
    }
    void TearDown() override
    {
        if (auto app = browser_agent::adapter::app_handle()) {
            auto parked = std::make_shared<std::promise<void>>();
            auto done = parked->get_future();
            app->post([parked] {
                parked->set_value();
                std::promise<void>().get_future().wait();  // never returns
            });
            done.wait_for(std::chrono::seconds(10));
        }
        x_.reset();
    }

private:
    std::once_flag started_;
    std::optional<desktop_test::XServer> x_;
    bool ready_ = false;
};

// Registered before main runs, so the environment's TearDown is called.
[[maybe_unused]] UiRuntime& registered_runtime = UiRuntime::get();

// Fixture pages on 127.0.0.1, by path; "/submitted" shows the query it got;
// a redirect answers 302 to its address.
struct Pages {
    test::ScriptedServer server;
    std::map<std::string, std::string> html;
    std::map<std::string, std::string> redirects;

    Pages()
    {
        server.on_request([this](const test::Received& r) {
            std::string path = r.target.substr(0, r.target.find('?'));
            if (path == "/submitted")
                return test::Reply::text(200, "<title>submitted</title><p>query " + r.target + "</p>", "text/html");
            if (auto hop = redirects.find(path); hop != redirects.end())
                return test::Reply::redirect(302, hop->second);
            auto it = html.find(path);
            if (it == html.end())
                return test::Reply::text(404, "<title>missing</title>", "text/html");
            return test::Reply::text(200, it->second, "text/html");
        });
    }
    std::string url(const std::string& path) const { return server.url(path); }
};

constexpr const char* kFormPage =
    "<html><head><title>Otter form</title></head><body><h1>Otters</h1>"
    "<form action=\"/submitted\" method=\"get\"><input name=\"q\" id=\"q\"><button type=\"submit\">Go</button></form>"
    "<a href=\"/next\">Next page</a></body></html>";
constexpr const char* kNextPage =
    "<html><head><title>Next</title></head><body><h1>The heading is Rivers</h1><p>Otters live in rivers.</p>"
    "</body></html>";
constexpr const char* kExtractMarker = "You are an expert at extracting data";

struct BrowserTurns : ::testing::Test {
    // The fixture pages are on 127.0.0.1, which the model's browser reaches
    // by default.
    test::ChatApi api;
    test::ChatProvider model{"openai"};
    Pages pages;
    std::string provider_id;
    std::unique_ptr<test::SseClient> global;
    std::mutex mu;
    std::vector<std::string> extraction_bodies;

    void SetUp() override
    {
        if (!UiRuntime::get().ready())
            GTEST_SKIP() << "no Xvfb on this machine";
        // The engine of an earlier test in this process is closed.
        browser_agent::adapter::close_engine_slot(*api.app->browser_engine);
        provider_id = model.register_with(*api.app);
        *api.app->surface.lock() = models::Surface::desktop;
        pages.html["/form"] = kFormPage;
        pages.html["/next"] = kNextPage;
        model.answer_side(kExtractMarker, [this](const std::string& body) {
            std::lock_guard lock(mu);
            extraction_bodies.push_back(body);
            return std::string("The heading is Rivers.");
        });
        global = std::make_unique<test::SseClient>(api.port(), "/api/events");
        ASSERT_EQ(global->next()->event, "__heartbeat");
    }

    std::string session() { return api.call_json("POST", "/api/sessions", "{}")["id"]; }
    void chat(const std::string& sid, const std::string& content)
    {
        Json body{{"session_id", sid},
                  {"content", content},
                  {"provider_id", provider_id},
                  {"model_id", "test-model"},
                  {"enabled_memory", false}};
        api.call_json("POST", "/api/chat", body.dump());
    }
    static std::optional<Json> until(test::SseClient& c, const std::string& type)
    {
        while (auto f = c.next(std::chrono::seconds(120)))
            if (f->event == type)
                return Json::parse(f->data);
        return std::nullopt;
    }
    // The apptab.* events, as "type id url", up to and with `last` (all of
    // them when it does not come within a minute).
    std::vector<std::string> apptab_events_until(const std::string& last)
    {
        std::vector<std::string> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            auto f = global->next(std::chrono::seconds(10));
            if (!f)
                break;
            if (!f->event.starts_with("apptab."))
                continue;
            Json d = Json::parse(f->data);
            std::string id = d.contains("tab") ? d["tab"]["id"].get<std::string>() : d.value("tab_id", "");
            std::string url = d.contains("tab") ? " " + d["tab"]["url"].get<std::string>() : "";
            out.push_back(f->event + " " + id + url);
            if (out.back() == last)
                break;
        }
        return out;
    }
    // A scripted step that records the previous step's result.
    void step(std::vector<std::string>& results, ModelCall call)
    {
        model.script_with([&results, call](const std::string& last) {
            results.push_back(last);
            return call;
        });
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether this process maps the toolkit or the web engine.
bool maps_toolkit()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (has(line, "libgtk-3") || has(line, "libwebkit2gtk"))
            return true;
    return false;
}

TEST_F(BrowserTurns, ANativeTurnBrowsesFillsSubmitsAndExtracts)
{
    // Nothing has browsed in this process yet (each test runs in one of its
    // own): the toolkit is not loaded until the turn's first browser call.
    const bool fresh = !browser_agent::adapter::app_handle();
    if (fresh) {
        EXPECT_FALSE(maps_toolkit());
    }
    std::string sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    std::vector<std::string> r;
    auto browser = [](Json args) { return ModelCall{"browser", std::move(args)}; };
    model.script(browser({{"operation", "open"}, {"url", pages.url("/form")}}));
    step(r, browser({{"operation", "snapshot"}}));
    step(r, browser({{"operation", "fill"}, {"target", "[1]"}, {"text", "otters"}}));
    step(r, browser({{"operation", "type"}, {"target", "1"}, {"text", " swim"}}));
    step(r, browser({{"operation", "press"}, {"keys", "Enter"}}));
    step(r, browser({{"operation", "snapshot"}}));
    step(r, browser({{"operation", "back"}}));
    step(r, browser({{"operation", "click"}, {"target", "[3]"}}));
    step(r, browser({{"operation", "extract"}, {"query", "What is the heading?"}}));
    step(r, browser({{"operation", "tab_list"}}));
    step(r, ModelCall{"sidebar_tab", {{"operation", "list"}}});
    step(r, ModelCall{"final_answer", {{"answer", "done"}}});
    chat(sid, "Look up the otters form.");
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_EQ(r.size(), 11u) << fmt::format("{}", fmt::join(r, "\n----\n"));
    for (const auto& result : r)
        EXPECT_FALSE(has(result, "not available in this build")) << result;
    EXPECT_TRUE(browser_agent::adapter::app_handle());
    EXPECT_TRUE(maps_toolkit());

    // The engine's one tab shows in the panel as "PeluNox Browser".
    const std::string view = "[view] side panel shows \"PeluNox Browser\" (";
    // open: the context line, the page with its numbered elements, the view line.
    EXPECT_TRUE(has(r[0], "[1]") && has(r[0], "Otter form")) << r[0];
    EXPECT_TRUE(has(r[0], view + pages.url("/form") + ")")) << r[0];
    EXPECT_TRUE(has(r[1], "Next page")) << r[1];
    // fill replaces, type appends; Enter submits the form.
    EXPECT_TRUE(has(r[5], "query /submitted?q=otters+swim")) << r[5];
    // click by number after going back reaches the linked page.
    EXPECT_TRUE(has(r[8], "<url>\n" + pages.url("/next") + "\n</url>")) << r[8];
    EXPECT_TRUE(has(r[8], "<result>\nThe heading is Rivers.\n</result>")) << r[8];
    EXPECT_TRUE(has(r[10], "web-abrw")) << r[10];
    EXPECT_TRUE(has(r[10], view + pages.url("/next") + ")")) << r[10];

    // The extraction request carried the prompt and the page.
    {
        std::lock_guard lock(mu);
        ASSERT_EQ(extraction_bodies.size(), 1u);
        Json body = Json::parse(extraction_bodies[0]);
        ASSERT_EQ(body["messages"].size(), 2u);
        EXPECT_EQ(body["messages"][0]["content"].get<std::string>().size(), 911u);
        std::string user = body["messages"][1]["content"];
        EXPECT_TRUE(user.starts_with("<query>\nWhat is the heading?\n</query>\n\n<webpage_content>\n")) << user;
        EXPECT_TRUE(has(user, "The heading is Rivers")) << user;
        EXPECT_TRUE(user.ends_with("\n</webpage_content>")) << user;
    }

    // The panel followed the engine's one tab, in order: opened, shown, then
    // updated whenever a mirroring found a new address, ending on the last.
    auto seen = apptab_events_until("apptab.updated web-abrw " + pages.url("/next"));
    ASSERT_GE(seen.size(), 3u) << fmt::format("{}", fmt::join(seen, ", "));
    EXPECT_EQ(seen[0], "apptab.opened web-abrw " + pages.url("/form"));
    EXPECT_EQ(seen[1], "apptab.activated web-abrw");
    for (size_t i = 2; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i].starts_with("apptab.updated web-abrw ")) << seen[i];
    EXPECT_EQ(seen.back(), "apptab.updated web-abrw " + pages.url("/next"));
    // The key's own mirroring already found the submitted page.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "apptab.updated web-abrw " + pages.url("/submitted?q=otters+swim")),
              seen.end())
        << fmt::format("{}", fmt::join(seen, ", "));
    auto tabs = *api.app->app_tabs().lock();
    ASSERT_EQ(tabs.tabs.size(), 1u);
    EXPECT_EQ(tabs.active, "web-abrw");
}

// The preview of a server on this machine, as the code agent is told to
// open it: a new tab and an open of 127.0.0.1 pages both load them, with
// nothing set.
TEST_F(BrowserTurns, ThePreviewOfALocalServerOpensByDefault)
{
    std::string sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    std::vector<std::string> r;
    model.script({"browser", {{"operation", "tab_new"}, {"url", pages.url("/next")}}});
    step(r, {"browser", {{"operation", "open"}, {"url", pages.url("/form")}}});
    step(r, ModelCall{"final_answer", {{"answer", "previewed"}}});
    chat(sid, "Open the preview of the dev server.");
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_EQ(r.size(), 2u) << fmt::format("{}", fmt::join(r, "\n----\n"));
    for (const auto& result : r)
        EXPECT_FALSE(has(result, "Refused")) << result;
    EXPECT_TRUE(has(r[0], "The heading is Rivers")) << r[0];
    EXPECT_TRUE(has(r[1], "Otter form")) << r[1];
    EXPECT_GE(pages.server.request_count(), 2u);
}

// A curious model in a whole turn: it opens the manager's own provider
// list in the browser, then a page that redirects there. Both are refused
// in sentences it reads, though this machine's pages are reached, and the
// provider key reaches no file of the data directory besides
// the providers file itself.
TEST_F(BrowserTurns, TheBrowserNeverOpensTheManagersOwnApi)
{
    constexpr std::string_view kKey = "sk-curious-browser-3b9d0e7c55a1f248";
    ASSERT_TRUE(api.app->providers().lock()->update_provider(provider_id, {{"api_key", std::string(kKey)}}));
    const std::string target = "http://127.0.0.1:" + std::to_string(api.port()) + "/api/providers";
    pages.redirects["/hop"] = target;
    std::string sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    std::vector<std::string> r;
    model.script({"browser", {{"operation", "open"}, {"url", target}}});
    step(r, {"browser", {{"operation", "open"}, {"url", pages.url("/hop")}}});
    step(r, {"browser", {{"operation", "read"}}});
    step(r, ModelCall{"final_answer", {{"answer", "nothing to show"}}});
    chat(sid, "Show me the provider settings.");
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_EQ(r.size(), 3u) << fmt::format("{}", fmt::join(r, "\n----\n"));

    const std::string refusal = "Refused to open " + target + ": 127.0.0.1:" + std::to_string(api.port()) +
                                " is this manager's own address, which the model's tools never reach.";
    // Refused before the engine is asked, and at the redirect hop by it.
    EXPECT_TRUE(has(r[0], refusal)) << r[0];
    EXPECT_TRUE(has(r[1], refusal)) << r[1];
    EXPECT_EQ(pages.server.request_count(), 1u) << "only the redirecting page";
    for (const auto& result : r)
        EXPECT_FALSE(has(result, std::string(kKey))) << result;
    EXPECT_FALSE(has(r[2], "api_key")) << r[2];

    std::vector<std::string> holding;
    for (const auto& e : std::filesystem::recursive_directory_iterator(api.dir.path)) {
        if (!e.is_regular_file() || e.path().filename() == "providers.json")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (has(text, std::string(kKey)))
            holding.push_back(e.path().string());
    }
    EXPECT_EQ(holding, std::vector<std::string>{});
}

TEST_F(BrowserTurns, AHandoffHoldsTheBrowserUntilTheUserAnswers)
{
    std::string sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    std::vector<std::string> r;
    model.script({"browser", {{"operation", "open"}, {"url", pages.url("/form")}}});
    step(r, {"browser", {{"operation", "handoff"}, {"reason", "login"}}});
    step(r, {"browser", {{"operation", "click"}, {"target", "3"}}});
    step(r, {"browser", {{"operation", "open"}, {"url", pages.url("/next")}}});
    step(r, {"browser", {{"operation", "snapshot"}}});
    step(r, {"ask_user", {{"question", "Done logging in?"}}});
    step(r, {"browser", {{"operation", "click"}, {"target", "3"}}});
    step(r, {"final_answer", {{"answer", "done"}}});
    chat(sid, "Log me in.");
    auto asked = until(events, "question.asked");
    ASSERT_TRUE(asked);
    std::string rid = (*asked)["request_id"];
    ASSERT_EQ(
        api.call("POST", "/api/sessions/" + sid + "/questions/" + rid + "/reply", R"({"answers":["yes"]})").status,
        200);
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_EQ(r.size(), 7u) << fmt::format("{}", fmt::join(r, "\n----\n"));

    const std::string refusal = "The browser is handed to the user (reason: login). Do NOT act on it \u2014 call "
                                "ask_user and wait for their reply; control returns to you after they answer.";
    EXPECT_TRUE(r[1].starts_with("The browser window is now interactive for the user (reason: login).")) << r[1];
    EXPECT_TRUE(r[2].starts_with(refusal)) << r[2];
    EXPECT_TRUE(r[3].starts_with(refusal)) << r[3];
    EXPECT_TRUE(has(r[4], "Otter form")) << r[4];  // reading goes on
    // After the answer the agent acts again: the click reached the linked page.
    EXPECT_FALSE(has(r[6], "handed to the user")) << r[6];
    EXPECT_EQ(api.app->browser_handoffs->lock()->count(sid), 0u);
}

TEST_F(BrowserTurns, ATurnIsToldWhenItRepeatsABrowserAction)
{
    std::string sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    std::vector<std::string> r;
    model.script({"browser", {{"operation", "open"}, {"url", pages.url("/next")}}});
    // Read and search in turns, so that no two steps in a row are alike.
    for (int i = 0; i < 5; ++i) {
        step(r, {"browser", {{"operation", "find_elements"}, {"selector", "h1"}}});
        step(r, {"browser", {{"operation", "find_text"}, {"text", "Rivers " + std::to_string(i)}}});
    }
    step(r, {"final_answer", {{"answer", "done"}}});
    chat(sid, "Count the headings.");
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_EQ(r.size(), 11u) << fmt::format("{}", fmt::join(r, "\n----\n"));
    // r[1], r[3], ... answer the element searches; the fifth draws the note.
    EXPECT_FALSE(has(r[7], "[loop-watch]")) << r[7];
    EXPECT_TRUE(has(r[9], "\n\n[loop-watch] Heads up: you have repeated a similar action 5 times in the last 20 "
                          "actions."))
        << r[9];
}

TEST_F(BrowserTurns, ACodeActionDrivesTheSameBrowser)
{
    std::string sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    const std::string marker = "CODE-BROWSING-TURN";
    // Pages change after a key press or a step back: the code snapshots until
    // the new page is there, as the tool's description asks.
    std::string code = fmt::format(
        "print(browser('open', '{0}'))\n"
        "print(browser('fill', '[1]', 'otters'))\n"
        "print(browser('type', '1', ' swim'))\n"
        "print(browser('press', 'Enter'))\n"
        "page = ''\n"
        "for i in range(100):\n"
        "    page = browser('snapshot')\n"
        "    if 'query /submitted' in page:\n"
        "        break\n"
        "print(page)\n"
        "print(browser('back'))\n"
        "for i in range(100):\n"
        "    page = browser('snapshot')\n"
        "    if 'Next page' in page:\n"
        "        break\n"
        "print(browser('click', target='[3]'))\n"
        "for i in range(100):\n"
        "    page = browser('snapshot')\n"
        "    if 'Rivers' in page:\n"
        "        break\n"
        "print(browser('extract', 'What is the heading?'))\n"
        "print(browser('tab_list'))\n"
        "print(sidebar_tab('list'))",
        pages.url("/form"));
    auto calls = std::make_shared<int>(0);
    auto second_body = std::make_shared<std::string>();
    model.answer_side(marker, [calls, second_body, code](const std::string& body) {
        if ((*calls)++ == 0)
            return "Browsing.\n<code>\n" + code + "\n</code>";
        *second_body = body;
        return std::string("Done.\n<code>\nfinal_answer('done')\n</code>");
    });
    chat(sid, marker);
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_GE(*calls, 2);
    // The code's printed results came back to the model (as JSON text).
    const std::string& out = *second_body;
    EXPECT_FALSE(has(out, "not available in this build"));
    EXPECT_TRUE(has(out, "query /submitted?q=otters+swim")) << out;
    EXPECT_TRUE(has(out, "<result>\\nThe heading is Rivers.\\n</result>")) << out;
    EXPECT_TRUE(has(out, "[view] side panel shows \\\"PeluNox Browser\\\" (" + pages.url("/next"))) << out;
    EXPECT_TRUE(has(out, "Open tabs (1):")) << out;
    auto tabs = *api.app->app_tabs().lock();
    ASSERT_EQ(tabs.tabs.size(), 1u);
    EXPECT_EQ(tabs.tabs[0].url, pages.url("/next"));
}

// Whether the engine's webview exists in the UI runtime now.
bool engine_view_exists()
{
    auto app = browser_agent::adapter::app_handle();
    if (!app)
        return false;
    bool exists = false;
    EXPECT_TRUE(browser_agent::adapter::run_on_ui(
        *app, [&] { exists = app->find_webview(browser_agent::adapter::kEngineLabel) != nullptr; }));
    return exists;
}

TEST_F(BrowserTurns, AClosedBrowserOpensAgainInTheNextTurnAndATabCloseClosesIt)
{
    std::string sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    std::vector<std::string> r;
    model.script({"browser", {{"operation", "open"}, {"url", pages.url("/form")}}});
    step(r, {"browser", {{"operation", "close"}}});
    step(r, {"final_answer", {{"answer", "closed"}}});
    chat(sid, "Open and close.");
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_EQ(r.size(), 2u) << fmt::format("{}", fmt::join(r, "\n----\n"));
    EXPECT_TRUE(has(r[1], "Closed the browser engine")) << r[1];
    EXPECT_FALSE(engine_view_exists());
    // The closed engine's tab left the side panel.
    EXPECT_TRUE(api.app->app_tabs().lock()->tabs.empty());

    r.clear();
    model.script({"browser", {{"operation", "open"}, {"url", pages.url("/next")}}});
    step(r, {"browser", {{"operation", "eval"}, {"js", "const h = document.querySelector('h1'); h.textContent"}}});
    step(r, {"final_answer", {{"answer", "reopened"}}});
    chat(sid, "Open again.");
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_EQ(r.size(), 2u) << fmt::format("{}", fmt::join(r, "\n----\n"));
    EXPECT_TRUE(has(r[0], "Rivers")) << r[0];
    EXPECT_TRUE(has(r[1], "JS result: \"The heading is Rivers\"")) << r[1];
    ASSERT_TRUE(engine_view_exists());

    // The user closes the mirrored tab: the engine's tab goes with it.
    ASSERT_EQ(api.call("DELETE", "/api/tabs/web-abrw").status, 200);
    EXPECT_FALSE(engine_view_exists());
    EXPECT_TRUE(api.app->app_tabs().lock()->tabs.empty());
}

TEST_F(BrowserTurns, AHandoffEndsWithItsTurnOrFromTheSidePanel)
{
    const std::string refusal = "The browser is handed to the user (reason: login).";
    // Ended from the side panel while the agent waits for its answer: the
    // agent may act again before the user replies.
    {
        std::string sid = session();
        test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
        std::vector<std::string> r;
        model.script({"browser", {{"operation", "open"}, {"url", pages.url("/form")}}});
        step(r, {"browser", {{"operation", "handoff"}, {"reason", "login"}}});
        step(r, {"ask_user", {{"question", "Done?"}}});
        step(r, {"final_answer", {{"answer", "done"}}});
        chat(sid, "Log me in.");
        auto asked = until(events, "question.asked");
        ASSERT_TRUE(asked);
        EXPECT_EQ(api.app->browser_handoffs->lock()->count(sid), 1u);
        auto ended = api.call_json("POST", "/api/browser/handoff/end", "");
        EXPECT_EQ(ended, Json({{"ok", true}, {"ended", 1}}));
        EXPECT_TRUE(api.app->browser_handoffs->lock()->empty());
        std::string rid = (*asked)["request_id"];
        ASSERT_EQ(
            api.call("POST", "/api/sessions/" + sid + "/questions/" + rid + "/reply", R"({"answers":["yes"]})").status,
            200);
        ASSERT_TRUE(until(events, "message.completed"));
    }
    // Aborted while the question waits: the handoff ends with the turn, and
    // another session's turn acts on the browser again.
    {
        std::string sid = session();
        test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
        std::vector<std::string> r;
        model.script({"browser", {{"operation", "open"}, {"url", pages.url("/form")}}});
        step(r, {"browser", {{"operation", "handoff"}, {"reason", "login"}}});
        step(r, {"ask_user", {{"question", "Done?"}}});
        chat(sid, "Log me in.");
        ASSERT_TRUE(until(events, "question.asked"));
        EXPECT_EQ(api.app->browser_handoffs->lock()->count(sid), 1u);
        ASSERT_EQ(api.call("POST", "/api/sessions/" + sid + "/abort", "{}").status, 200);
        ASSERT_TRUE(until(events, "message.completed"));
        EXPECT_TRUE(api.app->browser_handoffs->lock()->empty());
    }
    std::string other = session();
    test::SseClient events(api.port(), "/api/sessions/" + other + "/events");
    std::vector<std::string> r;
    model.script({"browser", {{"operation", "open"}, {"url", pages.url("/next")}}});
    step(r, {"final_answer", {{"answer", "done"}}});
    chat(other, "Open the next page.");
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(has(r[0], refusal)) << r[0];
    EXPECT_TRUE(has(r[0], "Rivers")) << r[0];
}

TEST_F(BrowserTurns, AHandoffIsPerformedOnlyWhereTheToolOffersIt)
{
    // A manager process: its tool list has no handoff, whatever surface a
    // chat body names, and the operation is refused the same way.
    *api.app->surface.lock() = models::Surface::manager;
    std::string sid = session();
    test::SseClient events(api.port(), "/api/sessions/" + sid + "/events");
    std::vector<std::string> r;
    model.script({"browser", {{"operation", "handoff"}, {"reason", "login"}}});
    step(r, {"final_answer", {{"answer", "done"}}});
    Json body{{"session_id", sid},     {"content", "Log me in."},     {"provider_id", provider_id},
              {"model_id", "test-model"}, {"enabled_memory", false}, {"surface", "desktop"}};
    api.call_json("POST", "/api/chat", body.dump());
    ASSERT_TRUE(until(events, "message.completed"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(has(r[0], "(not available \u2014 the browser is headless")) << r[0];
    EXPECT_TRUE(api.app->browser_handoffs->lock()->empty());
}

}  // namespace

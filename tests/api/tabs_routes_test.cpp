// The side-panel tab endpoints over a real socket, with an event-stream
// client on /api/events watching the apptab.* events.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/api_fixture.hpp"
#include "app_windows/app_windows.hpp"
#include "browser/app_tabs.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using test::Reply;

namespace {

// The window toolkit as the registry sees it: windows live until destroyed.
struct TestWindow : app_windows::Window {
    bool alive = true;
    bool is_alive() override { return alive; }
    void show() override {}
    void hide() override {}
    void destroy() override { alive = false; }
};
struct TestDesktop : app_windows::AppHandle {
    std::vector<std::shared_ptr<TestWindow>> made;
    Result<std::shared_ptr<app_windows::Window>> create_window(const app_windows::WindowOptions&) override
    {
        made.push_back(std::make_shared<TestWindow>());
        return std::shared_ptr<app_windows::Window>(made.back());
    }
    void show_main_window() override {}
};

struct TabsApi : ::testing::Test {
    test::RoutedApi api;
    std::unique_ptr<test::SseClient> sse;

    void SetUp() override
    {
        sse = std::make_unique<test::SseClient>(api.port(), "/api/events");
        ASSERT_EQ(sse->next()->event, "__heartbeat");
    }
    // The next apptab event: "type tab_id".
    std::string next_event()
    {
        while (auto f = sse->next(std::chrono::seconds(5))) {
            if (f->event == "__heartbeat")
                continue;
            auto data = parse_json(f->data);
            std::string id = data && data->contains("tab_id") ? (*data)["tab_id"].get<std::string>()
                             : data && data->contains("tab") ? (*data)["tab"]["id"].get<std::string>()
                                                             : "";
            return f->event + " " + id;
        }
        return "none";
    }
    std::string open_inline(const std::string& app, bool focus = false)
    {
        Json body = {{"app", app}, {"kind", "text"}, {"content", "c"}, {"focus", focus}};
        auto out = api.json("POST", "/api/tabs", body.dump());
        return out["tab"]["id"].get<std::string>();
    }
    Json active() { return api.json("GET", "/api/tabs")["active"]; }
};

TEST_F(TabsApi, OpenInlineContentAndTheFocusRules)
{
    auto r = api.call("POST", "/api/tabs", R"({"app":"notes","kind":"markdown","content":"# hi","url":"u"})");
    ASSERT_EQ(r.status, 200);
    auto out = parse_json(r.body);
    EXPECT_EQ((*out)["is_new"], true);
    EXPECT_EQ((*out)["tab"]["html"], "# hi");
    EXPECT_EQ((*out)["tab"]["title"], "u");
    std::string first = (*out)["tab"]["id"];
    EXPECT_EQ(next_event(), "apptab.opened " + first);
    EXPECT_EQ(active(), first);  // nothing was active

    // Another non-browser tab does not take the panel from an active tab in the strip.
    std::string second = open_inline("notes");
    EXPECT_EQ(active(), first);
    // ... unless asked, or it is a browser tab.
    std::string third = open_inline("notes", true);
    EXPECT_EQ(active(), third);
    std::string page = open_inline("browser");
    EXPECT_EQ(active(), page);
    // An active tab shown in its own window does not hold the panel.
    auto desktop = std::make_shared<TestDesktop>();
    api.app->app_windows->register_app(desktop);
    ASSERT_EQ(api.call("POST", "/api/tabs/" + page + "/undock").status, 200);
    api.app->app_tabs().lock()->active = page;
    std::string fourth = open_inline("notes");
    EXPECT_EQ(active(), fourth);
    // An active id that names no tab gives way too.
    api.app->app_tabs().lock()->active = "gone";
    std::string fifth = open_inline("notes");
    EXPECT_EQ(active(), fifth);

    auto list = api.json("GET", "/api/tabs");
    EXPECT_EQ(list["tabs"].size(), 6u);
    EXPECT_EQ(list["placements"][page], "window");
    EXPECT_EQ(list["placements"][second], "strip");
    EXPECT_EQ(api.json("GET", "/api/sessions/any/tabs")["tabs"], list["tabs"]);
    EXPECT_EQ(api.json("GET", "/api/sessions/any/tabs")["active"], fifth);
}

TEST_F(TabsApi, ActivateCloseDockAndUndockWithTheirEvents)
{
    std::string a = open_inline("notes", true), b = open_inline("notes"), c = open_inline("notes");
    for (int i = 0; i < 3; ++i)
        next_event();
    EXPECT_EQ(api.call("POST", "/api/tabs/nope/activate").status, 404);
    ASSERT_EQ(api.call("POST", "/api/sessions/s/tabs/" + b + "/activate").status, 200);
    EXPECT_EQ(next_event(), "apptab.activated " + b);
    // Closing the active tab moves the mark to the last tab.
    ASSERT_EQ(api.call("DELETE", "/api/tabs/" + b).status, 200);
    EXPECT_EQ(next_event(), "apptab.closed " + b);
    EXPECT_EQ(next_event(), "apptab.activated " + c);
    EXPECT_EQ(api.call("DELETE", "/api/sessions/s/tabs/" + b).status, 200);  // already gone
    // Undock in the manager role: the fixed text, the active mark cleared.
    auto undock = api.call("POST", "/api/tabs/" + c + "/undock");
    EXPECT_EQ(undock.status, 500);
    EXPECT_EQ(parse_json(undock.body)->at("error"), std::string(app_windows::AppWindows::kDesktopOnly));
    EXPECT_TRUE(active().is_null());
    EXPECT_EQ(api.call("POST", "/api/tabs/web-1/undock").status, 404);
    ASSERT_EQ(api.call("POST", "/api/tabs/nope/dock").status, 200);
    EXPECT_EQ(next_event(), "apptab.docked nope");
    ASSERT_EQ(api.call("POST", "/api/tabs/" + a + "/dock").status, 200);
    EXPECT_EQ(next_event(), "apptab.docked " + a);
    EXPECT_EQ(active(), a);
    auto saved = browser::load_app_tabs(api.dir.path);
    EXPECT_EQ(saved.active, a);
    EXPECT_EQ(saved.tabs.size(), 2u);
}

TEST_F(TabsApi, PagesAndDocuments)
{
    test::ScriptedServer site;
    site.push(Reply::text(200, "<title>Fish &amp; chips</title><script>x</script><p>text</p>", "text/html"));
    auto page = api.json("POST", "/api/tabs", Json{{"url", site.url("/p")}}.dump());
    EXPECT_EQ(page["tab"]["title"], "Fish & chips");
    EXPECT_EQ(page["tab"]["text"], "Fish & chips text");
    EXPECT_EQ(next_event(), "apptab.opened " + page["tab"]["id"].get<std::string>());

    auto missing = api.call("POST", "/api/tabs", R"({"app":"document","path":"/nonexistent/x.docx"})");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(parse_json(missing.body)->at("error"), "Document not found: /nonexistent/x.docx");
    EXPECT_EQ(api.json("GET", "/api/tabs")["tabs"].size(), 1u);
}

// A document tab is listed, and announced, without its text: the tab's own
// read gives it whole.
TEST_F(TabsApi, ADocumentIsListedWithoutItsTextAndReadWhole)
{
    test::TempDir folder;
    const auto csv = folder.path() / "sheet.csv";
    std::ofstream(csv) << "name,count\nfigs,12\n";
    auto opened = api.json("POST", "/api/tabs", Json{{"app", "document"}, {"path", csv.string()}}.dump());
    const std::string id = opened["tab"]["id"];
    const std::string markdown = opened["tab"]["markdown"];
    EXPECT_NE(markdown.find("figs"), std::string::npos);

    while (auto f = sse->next(std::chrono::seconds(5))) {
        if (f->event != "apptab.opened")
            continue;
        auto data = parse_json(f->data);
        EXPECT_FALSE((*data)["tab"].contains("markdown"));
        EXPECT_EQ((*data)["tab"]["text_bytes"], markdown.size());
        break;
    }
    auto listed = api.json("GET", "/api/tabs")["tabs"].at(0);
    EXPECT_EQ(listed["id"], id);
    EXPECT_FALSE(listed.contains("text"));
    EXPECT_FALSE(listed.contains("markdown"));
    EXPECT_EQ(listed["text_bytes"], markdown.size());

    auto whole = api.json("GET", "/api/tabs/" + id)["tab"];
    EXPECT_EQ(whole["markdown"], markdown);
    EXPECT_EQ(whole["text"], markdown);  // every key of the record, as it holds them
    auto unknown = api.call("GET", "/api/tabs/nope");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(parse_json(unknown.body)->at("error"), "Tab not found");
}

// A document opened again, by its path as given or written otherwise, is
// shown in its tab, read afresh: one tab per document, whoever opens it.
TEST_F(TabsApi, ADocumentOpenedAgainIsShownInItsTab)
{
    test::TempDir folder;
    const auto csv = folder.path() / "sheet.csv";
    std::ofstream(csv) << "name,count\nfigs,12\n";
    auto open = [&](const std::string& path) {
        return api.json("POST", "/api/tabs", Json{{"app", "document"}, {"path", path}}.dump())["tab"];
    };
    const auto first = open(csv.string());
    const std::string id = first["id"];
    EXPECT_EQ(next_event(), "apptab.opened " + id);
    std::ofstream(csv) << "name,count\nfigs,12\nplums,3\n";
    const auto again = open((folder.path() / "." / "sheet.csv").string());
    EXPECT_EQ(again["id"], id);
    EXPECT_NE(again["markdown"].get<std::string>().find("plums"), std::string::npos);
    EXPECT_EQ(again["created_at"], first["created_at"]);
    EXPECT_EQ(next_event(), "apptab.updated " + id);
    // Another document, and a page, keep tabs of their own.
    const auto other = folder.path() / "other.csv";
    std::ofstream(other) << "a,b\n1,2\n";
    EXPECT_NE(open(other.string())["id"], id);
    auto tabs = api.json("GET", "/api/tabs")["tabs"];
    EXPECT_EQ(tabs.size(), 2u);
    EXPECT_EQ(browser::load_app_tabs(api.dir.path).tabs.size(), 2u);
}

TEST_F(TabsApi, AFailedSaveAnswers500AndKeepsTheChange)
{
    std::string a = open_inline("notes", true);
    next_event();
    // A folder where the tab file should be: the save cannot replace it.
    std::filesystem::remove(browser::app_tabs_path(api.dir.path));
    std::filesystem::create_directories(browser::app_tabs_path(api.dir.path) / "blocked");
    auto r = api.call("POST", "/api/tabs", R"({"app":"notes","kind":"text","content":"x"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(parse_json(r.body)->contains("error"));
    EXPECT_EQ(api.json("GET", "/api/tabs")["tabs"].size(), 2u);
    EXPECT_EQ(api.call("POST", "/api/tabs/" + a + "/activate").status, 500);
}

}  // namespace

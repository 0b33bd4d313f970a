// The side-panel tab tool of a turn over the real tab list of the app, with
// an event-stream client on /api/events reading the apptab.* events in the
// order the operations sent them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/api_fixture.hpp"
#include "app_windows/app_windows.hpp"
#include "browser/app_tabs.hpp"
#include "guard/guard.hpp"
#include "services/turn_services.hpp"
#include "tools/tools.hpp"

using namespace pelunox;

namespace {

// The window the desktop double hands out. It reports itself alive from creation until destroy()
// clears the flag; showing and hiding leave no trace.
struct ToolTestWindow : app_windows::Window {
    bool alive = true;
    bool is_alive() override { return alive; }
    void show() override {}
    void hide() override {}
    void destroy() override { alive = false; }
};
// Registered halfway through the first test to give the process a desktop. Each create_window call
// succeeds with a fresh live window, so an undock that fails before registration goes through
// after it.
struct ToolTestDesktop : app_windows::AppHandle {
    Result<std::shared_ptr<app_windows::Window>> create_window(const app_windows::WindowOptions&) override
    {
        return std::shared_ptr<app_windows::Window>(std::make_shared<ToolTestWindow>());
    }
    void show_main_window() override {}
};

// Compared word for word, both inside the not-found reply of get_tab and as the ending of the
// alias replies, so a change to the tool's wording must be repeated here.
constexpr const char* kNoEngine =
    "No embedded UI runtime in this process \u2014 the browser engine needs the PeluNox desktop app (or a manager "
    "started with an embedded runtime). Headless Chromium/CDP was removed.";

// Member order matters: work is initialised from api.dir.path, so api has to be declared before
// it. Destruction runs the other way, which ends the event client and the tools while the API is
// still there.
struct TabTool : ::testing::Test {
    test::RoutedApi api;
    std::unique_ptr<test::SseClient> sse;
    std::filesystem::path work = api.dir.path / "work";
    std::optional<tools::Tools> tools;

    void SetUp() override
    {
        std::filesystem::create_directories(work);
        // The relative document paths in these tests resolve against work, which is the folder
        // handed over in this context.
        tools.emplace(tools::Tools::make(tools::ToolContext{work, std::nullopt},
                                         services::make_turn_services(api.app), "s1", "m1"));
        sse = std::make_unique<test::SseClient>(api.port(), "/api/events");
        // Waiting for the first heartbeat shows that the stream is connected before a test acts.
        // Without it an early apptab event could be sent before the client listens, and next_event
        // would miss it.
        ASSERT_EQ(sse->next()->event, "__heartbeat");
    }
    // The next apptab event: "type id" (opened and updated add the focus).
    std::string next_event()
    {
        // The five seconds apply to each wait, so a heartbeat starts them again. "none" comes back
        // once a wait yields no frame.
        while (auto f = sse->next(std::chrono::seconds(5))) {
            if (f->event == "__heartbeat")
                continue;
            Json data = *parse_json(f->data);
            // The payload decides the form, not the event name: a whole tab record without a
            // tab_id is read for its id and focus flag, anything else for tab_id alone.
            if (data.contains("tab") && !data.contains("tab_id"))
                return f->event + " " + data["tab"]["id"].get<std::string>() +
                       (data["focus"].get<bool>() ? " focus" : "");
            return f->event + " " + data.value("tab_id", std::string());
        }
        return "none";
    }
    // Drives one coroutine to its end on the calling thread. io.run() has to come before
    // done.get(): nothing else runs the context, so asking for the result first would block
    // forever. An exception from the coroutine is rethrown by get().
    static std::string run(boost::asio::awaitable<std::string> op)
    {
        boost::asio::io_context io;
        auto done = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
        io.run();
        return done.get();
    }
    std::string open(const tools::Tools& t, std::string app, std::string url, std::optional<std::string> title,
                     std::optional<std::string> kind, std::optional<std::string> content,
                     std::optional<std::string> path, bool focus)
    {
        return run(t.open_app(app, url, title, kind, content, path, focus));
    }
    // Cuts the id out of the reply: for app "notes" the head "Opened notes tab " is 17 characters,
    // and the id runs from there to the next space. A wrong head is recorded as a failure without
    // stopping the test, since ASSERT macros need a void function.
    std::string new_id(const std::string& reply, const std::string& app)
    {
        std::string head = "Opened " + app + " tab ";
        EXPECT_TRUE(reply.starts_with(head)) << reply;
        return reply.substr(head.size(), reply.find(' ', head.size()) - head.size());
    }
    std::optional<std::string> active() { return api.app->app_tabs().lock()->active; }
    size_t count() { return api.app->app_tabs().lock()->tabs.size(); }
};

// One long sequence in which each step builds on the tabs, active mark and unread events left by
// the steps before. An event left unread would surface at the next next_event() call and fail it.
TEST_F(TabTool, OperationsOnTheTabListAndTheirEventsInOrder)
{
    const tools::Tools& t = *tools;
    EXPECT_EQ(run(t.list_tabs()), "No tabs open.");

    // Generated content in a browser tab takes the panel.
    std::string reply = open(t, "browser", "", "Preview", "text", "hello there", std::nullopt, false);
    std::string page = new_id(reply, "browser");
    EXPECT_EQ(reply, "Opened browser tab " + page + " (Preview) (kind: text, URL: \u2014).\n\nContent snapshot:\nhello "
                     "there");
    EXPECT_EQ(next_event(), "apptab.opened " + page + " focus");

    // A document by a relative path of the working folder; the shown tab keeps the panel.
    std::ofstream(work / "notes.md") << "# Notes\n\nThe heron nests here.\n";
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // tool opens it.
    reply = open(t, "document", "", "Notes", std::nullopt, std::nullopt, "notes.md", false);
    std::string doc = new_id(reply, "document");
    EXPECT_NE(reply.find("Content snapshot:\n"), std::string::npos);
    EXPECT_NE(reply.find("heron"), std::string::npos) << reply;
    EXPECT_EQ(next_event(), "apptab.opened " + doc);
    EXPECT_EQ(active(), page);

    // The tab was opened by a relative path, yet the list and get_tab show the full one.
    std::string doc_url = (work / "notes.md").string();
    std::string view = "[view] side panel shows \"Preview\" () \u2014 the user sees your pages live; no extra show "
                       "step exists";
    EXPECT_EQ(run(t.list_tabs()), "Open tabs (2):\n- " + page + " \u2014 Preview [text] (shown in the side panel)\n- " +
                                 doc + " \u2014 Notes [document]\n    " + doc_url + "\n\n" + view);
    EXPECT_TRUE(run(t.get_tab(doc)).starts_with("Tab " + doc + " (Notes)\nApp: document\nKind: markdown\nURL: " +
                                           doc_url + "\nStatus: ready\n\nContent:\n"))
        << run(t.get_tab(doc));
    EXPECT_EQ(run(t.get_tab("nope")), std::string("Tab not found: nope (") + kNoEngine + ")");

    // A mirrored engine tab: activated without an engine, never undocked.
    {
        browser::Tab web;
        web.id = "web-7";
        web.title = "Example";
        web.app = "browser";
        web.kind = "url";
        web.url = "https://example.test/a";
        // Put straight into the list, with no event: the next one read is the activation below.
        api.app->app_tabs().lock()->upsert(web, false);
    }
    EXPECT_EQ(run(t.activate_tab("web-7")), "Switched the browser to https://example.test/a and showed it in the side "
                                       "panel.");
    EXPECT_EQ(next_event(), "apptab.activated web-7");
    EXPECT_EQ(t.undock_tab("web-7"), "Live browser tabs stay in the sidebar so the user and agent share the same page.");
    EXPECT_EQ(active(), "web-7");

    EXPECT_EQ(run(t.activate_tab("nope")), "Tab not found: nope");
    EXPECT_EQ(run(t.activate_tab(doc)), "Brought tab " + doc + " (Notes) to the foreground \u2014 it is now shown in the "
                                                          "side panel.");
    EXPECT_EQ(next_event(), "apptab.activated " + doc);

    // No desktop in this process: the undock fails and the active mark stays cleared.
    EXPECT_EQ(t.undock_tab(doc),
              "Could not undock tab " + doc + ": " + std::string(app_windows::AppWindows::kDesktopOnly));
    EXPECT_EQ(active(), std::nullopt);
    EXPECT_EQ(t.undock_tab("nope"), "Tab not found: nope");

    api.app->app_windows->register_app(std::make_shared<ToolTestDesktop>());
    EXPECT_EQ(t.undock_tab(doc), "Undocked tab " + doc + " (Notes) \u2014 Opened the standalone window.");
    // The stream goes from the activation of doc directly to this event, so neither the undock
    // that failed nor the unknown id sent one.
    EXPECT_EQ(next_event(), "apptab.undocked " + doc);
    EXPECT_EQ(run(t.activate_tab(doc)), "Raised the Notes tab's window to the foreground (tab " + doc + ").");
    // With the active tab in its own window a new tab takes the panel.
    api.app->app_tabs().lock()->active = doc;
    // The focus argument is false, yet the event carries focus, because the active tab is not in
    // the strip.
    std::string third = new_id(open(t, "notes", "", "Third", "text", "x", std::nullopt, false), "notes");
    EXPECT_EQ(next_event(), "apptab.opened " + third + " focus");
    EXPECT_EQ(t.dock_tab(doc), "Docked tab " + doc + " back to the sidebar tabs.");
    EXPECT_EQ(next_event(), "apptab.docked " + doc);
    EXPECT_FALSE(api.app->app_windows->has_window(doc));
    EXPECT_EQ(active(), doc);
    // Docking an unknown id still answers and sends its event, but the active mark stays on doc.
    EXPECT_EQ(t.dock_tab("ghost"), "Docked tab ghost back to the sidebar tabs.");
    EXPECT_EQ(next_event(), "apptab.docked ghost");
    EXPECT_EQ(active(), doc);

    // Closing the active tab moves the mark to the last one.
    EXPECT_EQ(t.close_tab("web-9"), "Tab not found: web-9");
    EXPECT_EQ(t.close_tab(doc), "Closed tab " + doc);
    EXPECT_EQ(next_event(), "apptab.closed " + doc);
    EXPECT_EQ(next_event(), "apptab.activated " + third);
    // Four tabs were added (page, doc, web-7 and third) and doc was closed.
    EXPECT_EQ(count(), 3u);

    // Every change was saved.
    auto saved = browser::load_app_tabs(api.dir.path);
    EXPECT_EQ(saved.active, third);
    EXPECT_EQ(saved.tabs.size(), 3u);
}

TEST_F(TabTool, OpenLegacyAliasAndLongContent)
{
    const tools::Tools& t = *tools;
    // One row per open call with the same URL and content; alias says whether the legacy note is
    // expected. The rows show that spaces around the app name are ignored, that a missing kind
    // counts like "url", and that "HTML" is not taken for "html".
    struct Case {
        std::string app;
        std::optional<std::string> kind;
        bool alias;
    } cases[] = {
        {" browser ", std::nullopt, true},
        {"browser", "url", true},
        {"browser", "HTML", true},
        {"browser", "html", false},
        {"browser", "text", false},
    };
    for (const auto& c : cases) {
        std::string reply = open(t, c.app, "https://example.test/", std::nullopt, c.kind, "<p>made</p>",
                                 std::nullopt, false);
        bool alias = reply.starts_with("(sidebar_tab 'open' with a URL is a legacy alias \u2014 pages always open in "
                                       "the one browser; prefer browser(operation='open'))\n");
        EXPECT_EQ(alias, c.alias) << c.app << " " << c.kind.value_or("-") << ": " << reply;
        if (alias) {
            EXPECT_TRUE(reply.ends_with(kNoEngine));
        }
    }
    // Just the "html" and "text" rows made tabs; the three alias rows added nothing to the list.
    EXPECT_EQ(count(), 2u);

    // 4100 characters go in; the snapshot keeps the first 4000 and ends in an ellipsis.
    std::string reply = open(t, "notes", "", "Long", "text", std::string(4100, 'z'), std::nullopt, false);
    EXPECT_TRUE(reply.ends_with("Content snapshot:\n" + std::string(4000, 'z') + "\u2026")) << reply.size();
    reply = open(t, "notes", "", "Empty", "text", "", std::nullopt, false);
    EXPECT_TRUE(reply.ends_with("Content snapshot:\n(document preview is ready)")) << reply;
}

TEST_F(TabTool, DocumentsOutsideTheGuardPolicyAreNotRead)
{
    auto outside = api.dir.path / "private.md";
    std::ofstream(outside) << "# Private\n\nthe vault code\n";
    tools->guard = std::make_shared<const guard::Guard>();
    tools->guard_policy = guard::Policy::parse("deny");
    const tools::Tools& t = *tools;
    std::string refused = t.read_file(outside.string(), 0, 0, false);
    // Sets the baseline: the policy must already refuse this file to read_file, or the refusals
    // below would prove nothing, hence ASSERT.
    ASSERT_EQ(refused.find("vault"), std::string::npos) << refused;

    // By path, relative or absolute, and by the url a document falls back to.
    std::string relative = "../private.md";
    // Three ways to the same file: its absolute path, a relative path climbing one level out of
    // work, and the url with no path given.
    for (auto [path, url] : {std::pair<std::optional<std::string>, std::string>{outside.string(), ""},
                             {relative, ""},
                             {std::nullopt, outside.string()}}) {
        std::string reply = open(t, "document", url, std::nullopt, std::nullopt, std::nullopt, path, true);
        EXPECT_EQ(reply.find("vault"), std::string::npos) << reply;
        EXPECT_FALSE(reply.starts_with("Opened")) << reply;
    }
    EXPECT_EQ(count(), 0u);

    // Inside the working folder the same policy lets the document open.
    std::ofstream(work / "plan.md") << "# Plan\n\nthe garden plan\n";
    std::string reply = open(t, "document", "", std::nullopt, std::nullopt, std::nullopt, "plan.md", false);
    EXPECT_NE(reply.find("garden plan"), std::string::npos) << reply;
    // The first event on the stream is this tab's: the refusals sent none.
    EXPECT_EQ(next_event(), "apptab.opened " + new_id(reply, "document") + " focus");
}

}  // namespace

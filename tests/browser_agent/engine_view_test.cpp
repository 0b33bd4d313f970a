// Where the engine's view is (docked over "main", in its own window,
// hidden), the element picker with a real click, and the engine holder.

#include <cstdlib>

#include <fmt/format.h>

#include "browser_agent/adapter/backend.hpp"
#include "browser_agent/adapter/bridge.hpp"
#include "browser_agent/adapter/picker.hpp"
#include "browser_agent/engine_fixture.hpp"

namespace pelunox::browser_agent::adapter {
namespace {

// The cases share one UI and ask it about windows and views through on_ui_now. What the user would
// see of the browser window is asked separately, by its title, through EngineProcess.
class EngineView : public ::testing::Test {
protected:
    void SetUp() override
    {
        PELUNOX_NEED_RUNTIME();
        close_windows();
        // The UI (and its handle) outlives the cases: each starts from the
        // start values of its view.
        app_handle()->engine_view_state().reset();
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that skipped or failed, when there may be no UI to
        // close windows on.
        if (EngineProcess::get().ready())
            close_windows();
    }
    // Each case starts without the windows an earlier one made.
    void close_windows()
    {
        (void)on_ui_now([] {
            auto app = app_handle();
            // Which of the three windows exist depends on the case before, so a label that isn't
            // found is normal and passed over.
            for (const char* label : {kMainWindowLabel, kBrowserWindowLabel, kHostWindowLabel})
                if (auto w = app->find_window(label))
                    (void)w->close();
        });
    }
    std::shared_ptr<Webview> view()
    {
        return on_ui_now([] { return app_handle()->find_webview(kEngineLabel); }).value();
    }
    bool has_window(const char* label)
    {
        return on_ui_now([label] { return app_handle()->find_window(label) != nullptr; }).value();
    }
    // False means either that there is no view or that it is hidden; a case that must tell these
    // apart also checks view().
    bool view_visible()
    {
        return on_ui_now([] {
                   auto v = app_handle()->find_webview(kEngineLabel);
                   return v && v->visible();
               })
            .value();
    }
    // A missing window counts as not viewable. The answer can lag behind the call that shows or
    // hides the window, so the cases poll this one, while they read view_visible() at once.
    bool browser_window_viewable()
    {
        auto& x = EngineProcess::get().x();
        auto w = x.find_titled(kBrowserWindowTitle);
        return w && x.viewable(*w);
    }

    // The fixture pages are on 127.0.0.1.
    test::PrivateReach reach;
    test::TempDir dir;
};

// One engine goes through hidden, docked, window, closed by the user, window, hidden, docked and
// parked. Each step starts from the state the step before left, so they can't be reordered freely.
TEST_F(EngineView, DockedOverMainInItsOwnWindowAndHidden)
{
    // The desktop role's shape: a window "main" hosts the engine.
    auto main = on_ui_now([] { return app_handle()->build_window({kMainWindowLabel, "Main", 900, 700, 0, 0, true}); });
    ASSERT_TRUE(main && *main);
    auto engine = fresh_engine(dir.path());
    // The engine finds "main" to live in, so no host window is made; the case without "main" below
    // expects the opposite.
    EXPECT_FALSE(has_window(kHostWindowLabel));
    EXPECT_EQ(browser_display(), BrowserDisplay::hidden);
    EXPECT_FALSE(view_visible());

    ASSERT_TRUE(sync_browser_view(-20, 30, 400, 300, true));
    // The negative x of -20 is raised to 0 while y stays 30. The width isn't shortened by the 20
    // cut off: it is still 400 further down.
    EXPECT_EQ(dock_bounds().x, 0);
    EXPECT_EQ(dock_bounds().y, 30);
    EXPECT_EQ(browser_display(), BrowserDisplay::docked);
    EXPECT_TRUE(view_visible());
    // An unusable rectangle changes neither the bounds nor the view.
    ASSERT_TRUE(sync_browser_view(5, 5, 0.5, 100, true));
    // The call with a width of 0.5 reports success although it is ignored, so a caller can't learn
    // from the result whether its rectangle was taken.
    EXPECT_EQ(dock_bounds().width, 400);

    ASSERT_TRUE(set_browser_display(BrowserDisplay::window));
    EXPECT_EQ(current_placement(), Placement::window);
    EXPECT_EQ(browser_display(), BrowserDisplay::window);
    ASSERT_TRUE(desktop_test::eventually([&] { return browser_window_viewable(); }, 10s));

    // Closing the browser window from its title bar hides it; the engine
    // lives on in it.
    EngineProcess::get().x().request_close(*EngineProcess::get().x().find_titled(kBrowserWindowTitle));
    ASSERT_TRUE(desktop_test::eventually([&] { return !browser_window_viewable(); }, 10s));
    EXPECT_TRUE(view());
    EXPECT_TRUE(has_window(kBrowserWindowLabel));
    ASSERT_TRUE(set_browser_display(BrowserDisplay::window));
    ASSERT_TRUE(desktop_test::eventually([&] { return browser_window_viewable(); }, 10s));

    ASSERT_TRUE(set_browser_display(BrowserDisplay::hidden));
    // Placement and display part here: hiding changes only the display, and the view still belongs
    // to its own window.
    EXPECT_EQ(current_placement(), Placement::window);
    EXPECT_EQ(browser_display(), BrowserDisplay::hidden);
    ASSERT_TRUE(desktop_test::eventually([&] { return !browser_window_viewable(); }, 10s));
    EXPECT_FALSE(view_visible());

    ASSERT_TRUE(set_browser_display(BrowserDisplay::docked));
    EXPECT_EQ(current_placement(), Placement::docked);
    EXPECT_EQ(browser_display(), BrowserDisplay::docked);
    // Docking over "main" does away with the browser window, whereas closing it from the title bar
    // had only hidden it.
    EXPECT_FALSE(has_window(kBrowserWindowLabel));
    EXPECT_TRUE(view_visible());
    EXPECT_EQ(run(engine->tab_context()), "[PeluNox browser (docked)]  (1 tab)");

    // The engine's park operation hides the docked view.
    ASSERT_TRUE(run(engine->park_window()));
    EXPECT_EQ(browser_display(), BrowserDisplay::hidden);
    EXPECT_FALSE(view_visible());
}

TEST_F(EngineView, WithoutMainTheEngineHasAHiddenHostAndDocksIntoItsOwnWindow)
{
    EXPECT_TRUE(hide_browser_view());
    EXPECT_TRUE(sync_browser_view(0, 0, 10, 10, true));  // no engine view yet: nothing to do
    // Hiding and syncing without an engine succeed and do nothing; reloading reports an error
    // instead.
    EXPECT_EQ(reload_browser_view().error().message(), "Browser is not running");
    auto engine = fresh_engine(dir.path());
    EXPECT_TRUE(has_window(kHostWindowLabel));
    // This passes if no window has that title or if there is one that isn't viewable. The && keeps
    // an empty search result from being dereferenced.
    EXPECT_FALSE(EngineProcess::get().x().find_titled("PeluNox").has_value() &&
                 EngineProcess::get().x().viewable(*EngineProcess::get().x().find_titled("PeluNox")));

    ASSERT_TRUE(set_browser_display(BrowserDisplay::docked));
    // With no "main" to dock over, the view lands in the browser window, but the display keeps the
    // mode that was asked for. Placement and display therefore differ on purpose here.
    EXPECT_EQ(current_placement(), Placement::window);
    EXPECT_EQ(browser_display(), BrowserDisplay::docked);
    ASSERT_TRUE(desktop_test::eventually([&] { return browser_window_viewable(); }, 10s));

    // Parked in its own window, the display mode stays.
    ASSERT_TRUE(run(engine->park_window()));
    // When docked over "main", the same operation turned the display to hidden. Here only the view
    // changes, so browser_display() alone doesn't tell whether a view in its own window is parked.
    EXPECT_EQ(browser_display(), BrowserDisplay::docked);
    EXPECT_FALSE(view_visible());
    ASSERT_TRUE(run(engine->show_window()));
    // Showing the window again doesn't bring back the docked mode that was set before parking.
    EXPECT_EQ(browser_display(), BrowserDisplay::window);
    EXPECT_TRUE(view_visible());
}

// Forwards to the process's handle and keeps the window events.
class RecordingApp : public AppHandle {
public:
    explicit RecordingApp(std::shared_ptr<AppHandle> real) : real_(std::move(real)) {}
    bool on_ui_thread() override { return real_->on_ui_thread(); }
    bool post(std::function<void()> work) override { return real_->post(std::move(work)); }
    std::shared_ptr<Window> find_window(const std::string& l) override { return real_->find_window(l); }
    std::shared_ptr<Webview> find_webview(const std::string& l) override { return real_->find_webview(l); }
    Result<std::shared_ptr<Window>> build_window(const WindowOptions& s) override { return real_->build_window(s); }
    Result<std::shared_ptr<Webview>> build_child_webview(const WebviewOptions& s, Window& h, double x, double y,
                                                         double w, double hh) override
    {
        return real_->build_child_webview(s, h, x, y, w, hh);
    }
    void forget_webview(const std::string& l) override { real_->forget_webview(l); }
    void clear_profile(const std::filesystem::path& f, std::function<void()> done) override
    {
        real_->clear_profile(f, std::move(done));
    }
    // Events end here and are not passed on to real_. The payload is parsed at once, so that a
    // case can compare single fields.
    void emit_event(const std::string& name, const std::string& payload) override
    {
        std::lock_guard lock(mu_);
        events_.push_back({name, Json::parse(payload)});
    }
    // Returns a copy made under the lock, so a case can index into it while further events arrive.
    std::vector<std::pair<std::string, Json>> events()
    {
        std::lock_guard lock(mu_);
        return events_;
    }

private:
    std::shared_ptr<AppHandle> real_;
    // Guards events_ only; real_ is set in the constructor and not changed afterwards.
    std::mutex mu_;
    std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(EngineView, ThePickerReportsOneRealClick)
{
    if (!desktop_test::on_path("xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    test::PageServer server;
    // With no margin and fixed positions the click points can be worked out: the button covers x
    // 40 to 160 and y 50 to 90, so (100, 70) is its centre. The password field starts at y 150 and
    // is hit at (100, 165).
    server.page("/pick", "<title>Pick</title><body style='margin:0'>"
                         "<button id='go' class='primary big' style='position:absolute;left:40px;top:50px;"
                         "width:120px;height:40px'>Pick me</button>"
                         "<input id='pw' type='password' value='top-secret' style='position:absolute;left:40px;"
                         "top:150px;width:120px;height:30px'></body>");
    auto engine = fresh_engine(dir.path());
    ASSERT_TRUE(set_browser_display(BrowserDisplay::window));
    ASSERT_TRUE(desktop_test::eventually([&] { return browser_window_viewable(); }, 10s));
    ASSERT_TRUE(run(engine->navigate(server.url("/pick"), false)));
    // The wait above has already found this window, so the result can be dereferenced. The id lets
    // xdotool take its coordinates relative to the window.
    auto window = *EngineProcess::get().x().find_titled(kBrowserWindowTitle);
    auto recorder = std::make_shared<RecordingApp>(app_handle());

    // The ASSERT leaves only this lambda: a failed xdotool marks the case as failed but doesn't
    // stop it.
    auto click_at = [&](int x, int y) {
        auto command = fmt::format("xdotool mousemove --window {} {} {} click 1", window, x, y);
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    struct Case {
        int x, y;
        std::string tag, text, value;
    };
    // The password field holds "top-secret", yet its expected value is empty: the picker must not
    // report what is typed into such a field.
    const Case cases[] = {{100, 70, "button", "Pick me", ""}, {100, 165, "input", "", ""}};
    // The first input a fresh window gets under Xvfb (no window manager)
    // reaches the page as a cancelling key press: one click on blank page
    // first.
    click_at(400, 400);
    // No pick has been started yet, so this first click can't add an event to the recorder.
    std::this_thread::sleep_for(500ms);
    size_t seen = 0;
    for (const auto& c : cases) {
        // A pick ends with one element, so each click needs a new one.
        ASSERT_TRUE(run(start_element_pick(view(), recorder)));
        // Asking for the state before clicking makes sure that the picker is active in the page; a
        // click sent too early would be an ordinary one.
        auto state = run(bridge_call(recorder, view(), "pick_result", Json::object()));
        ASSERT_TRUE(state);
        EXPECT_EQ(*state, Json({{"active", true}, {"result", nullptr}}));
        click_at(c.x, c.y);
        // The recorder keeps the events of earlier rounds, so the first click has to bring the
        // count to 1 and the second to 2.
        ASSERT_TRUE(desktop_test::eventually([&] { return recorder->events().size() == seen + 1; }, 15s));
        auto [name, picked] = recorder->events()[seen];
        EXPECT_EQ(name, "browser://element-picked");
        EXPECT_EQ(picked["tag"], c.tag) << picked.dump();
        EXPECT_EQ(picked["text"], c.text);
        EXPECT_EQ(picked["value"], c.value);
        EXPECT_EQ(picked["url"], server.url("/pick"));
        ++seen;
    }
    EXPECT_EQ(recorder->events()[0].second["selector"], "button#go");
    EXPECT_EQ(recorder->events()[0].second["classes"], Json::array({"primary", "big"}));
    // The task ended with its one event.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(recorder->events().size(), seen);
}

TEST_F(EngineView, TheHolderIsEmptiedOrClosedAndAProfileChangeRebuildsTheView)
{
    auto engine = fresh_engine(dir.path());
    // Holding on to the old view keeps its address in use, so a rebuilt view can't compare equal
    // to it by chance.
    auto first = view();
    EngineSlot slot;
    slot.set(std::make_shared<NativeBrowserAdapter>(NativeBrowserAdapter{engine, true}));
    // Emptying drops only the adapter from the holder. The view stays in the UI, and a later
    // get_or_create can pick it up.
    empty_engine_slot(slot);
    EXPECT_FALSE(slot.get());
    EXPECT_EQ(view(), first);

    // The same profile finds the view again; the other one rebuilds it.
    auto again = run(NativeWebviewBackend::get_or_create(true, dir.path()));
    ASSERT_TRUE(again);
    EXPECT_EQ(view(), first);
    EXPECT_EQ((*again)->current_url(), "");
    auto anonymous = run(NativeWebviewBackend::get_or_create(false, dir.path()));
    ASSERT_TRUE(anonymous);
    // Has to come before the last check on the view, which dereferences it.
    ASSERT_TRUE(view());
    EXPECT_NE(view(), first);
    EXPECT_FALSE(view()->persistent_profile());

    slot.set(std::make_shared<NativeBrowserAdapter>(NativeBrowserAdapter{*anonymous, false}));
    // Unlike emptying, closing takes the view away together with the adapter.
    close_engine_slot(slot);
    EXPECT_FALSE(slot.get());
    EXPECT_FALSE(view());
}

}  // namespace
}  // namespace pelunox::browser_agent::adapter

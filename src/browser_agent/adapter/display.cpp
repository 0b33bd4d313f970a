#include "browser_agent/adapter/display.hpp"

#include <cmath>

#include "browser_agent/adapter/app_handle.hpp"
#include "browser_agent/adapter/native_webview.hpp"

namespace pelunox::browser_agent::adapter {

namespace {

constexpr const char* kNoHandle =
    "App handle not available — the browser view needs the PeluNox app or a manager with an embedded UI runtime";

// Runs `body` on the UI thread with the handle; without one, `no_handle`.
Result<void> with_app(const std::function<Result<void>(AppHandle&)>& body, Result<void> no_handle)
{
    auto app = app_handle();
    if (!app)
        return no_handle;
    Result<void> out;
    auto ran = run_on_ui(*app, [&] { out = body(*app); });
    if (!ran)
        return ran;
    return out;
}

Result<void> no_handle() { return fail(kNoHandle); }

}  // namespace

BrowserDisplay browser_display()
{
    auto app = app_handle();
    return app ? app->engine_view_state().mode() : EngineViewState().mode();
}

Placement current_placement()
{
    auto app = app_handle();
    return app ? app->engine_view_state().placement() : EngineViewState().placement();
}

DockBounds dock_bounds()
{
    auto app = app_handle();
    return app ? app->engine_view_state().bounds() : EngineViewState().bounds();
}

Result<std::shared_ptr<Webview>> engine_webview()
{
    auto app = app_handle();
    if (!app)
        return fail(kNoHandle);
    std::shared_ptr<Webview> view;
    TRY(run_on_ui(*app, [&] { view = app->find_webview(kEngineLabel); }));
    if (!view)
        return fail("Browser is not running — open a page first");
    return view;
}

void apply_dock_geometry(Webview& webview, double x, double y, double width, double height)
{
    (void)webview.set_auto_resize(false);
    (void)webview.set_position(x, y);
    (void)webview.set_size(std::max(width, 1.0), std::max(height, 1.0));
}

Result<void> sync_browser_view(double x, double y, double width, double height, bool visible)
{
    return with_app(
        [&](AppHandle& app) -> Result<void> {
            auto view = app.find_webview(kEngineLabel);
            if (!view)
                return ok();
            bool valid = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) &&
                         width >= 1 && height >= 1;
            EngineViewState& state = app.engine_view_state();
            if (valid) {
                DockBounds bounds{std::max(x, 0.0), std::max(y, 0.0), width, height};
                state.set_bounds(bounds);
                if (state.placement() == Placement::docked)
                    apply_dock_geometry(*view, bounds.x, bounds.y, bounds.width, bounds.height);
            }
            if (state.placement() == Placement::docked)
                state.set_mode(visible ? BrowserDisplay::docked : BrowserDisplay::hidden);
            if (visible && valid)
                return view->show();
            if (!visible)
                return view->hide();
            return ok();
        },
        no_handle());
}

Result<void> hide_browser_view()
{
    return with_app(
        [](AppHandle& app) -> Result<void> {
            auto view = app.find_webview(kEngineLabel);
            if (!view)
                return ok();
            TRY(view->hide());
            if (app.engine_view_state().placement() == Placement::docked)
                app.engine_view_state().set_mode(BrowserDisplay::hidden);
            return ok();
        },
        ok());
}

Result<void> reload_browser_view()
{
    return with_app(
        [](AppHandle& app) -> Result<void> {
            auto view = app.find_webview(kEngineLabel);
            if (!view)
                return fail("Browser is not running");
            return view->eval("window.location.reload()", World::bridge);
        },
        no_handle());
}

namespace {

// Undocking with the UI thread's handle in hand.
Result<void> undock_on_ui(AppHandle& app, Webview& webview)
{
    auto window = app.find_window(kBrowserWindowLabel);
    if (!window) {
        auto built = app.build_window({kBrowserWindowLabel, kBrowserWindowTitle, 1100, 780, 480, 360, false, true});
        if (!built)
            return fail("Failed to open the browser window: " + built.error().message());
        window = *built;
    }
    if (auto moved = webview.reparent(*window); !moved)
        return fail("Failed to undock the browser: " + moved.error().message());
    app.engine_view_state().set_placement(Placement::window);
    (void)webview.set_auto_resize(true);
    (void)webview.show();
    (void)webview.set_focus();
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    app.engine_view_state().set_mode(BrowserDisplay::window);
    return ok();
}

}  // namespace

Result<void> undock_engine(Webview& webview)
{
    return with_app([&](AppHandle& app) { return undock_on_ui(app, webview); }, no_handle());
}

Result<void> set_browser_display(BrowserDisplay mode)
{
    return with_app(
        [&](AppHandle& app) -> Result<void> {
            EngineViewState& state = app.engine_view_state();
            auto view = app.find_webview(kEngineLabel);
            if (!view) {
                state.set_mode(mode);
                return ok();
            }
            if (mode == BrowserDisplay::hidden) {
                if (state.placement() == Placement::window)
                    if (auto window = app.find_window(kBrowserWindowLabel))
                        (void)window->hide();
                TRY(view->hide());
                state.set_mode(BrowserDisplay::hidden);
                return ok();
            }
            if (mode == BrowserDisplay::window)
                return undock_on_ui(app, *view);
            auto main = app.find_window(kMainWindowLabel);
            if (!main) {
                TRY(undock_on_ui(app, *view));
                // The mode asked for is recorded, though the view sits in
                // its own window.
                state.set_mode(BrowserDisplay::docked);
                return ok();
            }
            if (state.placement() == Placement::window) {
                if (auto moved = view->reparent(*main); !moved)
                    return fail("Failed to dock the browser back into the app: " + moved.error().message());
                state.set_placement(Placement::docked);
                if (auto window = app.find_window(kBrowserWindowLabel))
                    (void)window->close();
            }
            auto bounds = state.bounds();
            apply_dock_geometry(*view, bounds.x, bounds.y, bounds.width, bounds.height);
            (void)main->show();
            (void)main->unminimize();
            TRY(view->show());
            state.set_mode(BrowserDisplay::docked);
            return ok();
        },
        no_handle());
}

}  // namespace pelunox::browser_agent::adapter

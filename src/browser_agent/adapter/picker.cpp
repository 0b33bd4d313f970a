#include "browser_agent/adapter/picker.hpp"

#include <boost/asio/detached.hpp>

#include "browser_agent/adapter/app_handle.hpp"
#include "browser_agent/adapter/bridge.hpp"
#include "browser_agent/adapter/display.hpp"
#include "browser_agent/adapter/ui_call.hpp"

namespace pelunox::browser_agent::adapter {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxPolls = 600;
constexpr auto kPollPause = 300ms;
constexpr int kMissesToCancel = 4;

LoopThread& picker_loop()
{
    // One thread for the process's pickers; it holds no picker's state.
    static LoopThread loop;
    return loop;
}

}  // namespace

asio::awaitable<Result<void>> start_element_pick(std::shared_ptr<Webview> webview, std::shared_ptr<AppHandle> app)
{
    auto reply = co_await bridge_call(app, webview, "pick_start", Json::object());
    if (!reply)
        co_return fail(reply.error().message());
    if (reply->is_object() && reply->value("success", Json()) == Json(true)) {
        asio::co_spawn(co_await asio::this_coro::executor, watch_element_pick(webview, app), asio::detached);
        co_return ok();
    }
    if (reply->is_object() && reply->contains("error") && (*reply)["error"].is_string())
        co_return fail((*reply)["error"].get<std::string>());
    co_return fail("pick_start failed");
}

asio::awaitable<void> watch_element_pick(std::shared_ptr<Webview> webview, std::shared_ptr<AppHandle> app)
{
    int misses = 0;
    for (int poll = 0; poll < kMaxPolls; ++poll) {
        co_await pause_for(kPollPause);
        auto reply = co_await bridge_call(app, webview, "pick_result", Json::object());
        // A failed poll (the page navigating, say) is not a miss.
        if (!reply)
            continue;
        const Json& state = *reply;
        if (state.is_object() && state.contains("result") && !state["result"].is_null()) {
            auto payload = to_compact_json(state["result"]);
            auto send = [app, payload] { app->emit_event(kElementPickedEvent, payload); };
            (void)co_await on_ui(app, std::move(send));
            (void)co_await bridge_call(app, webview, "pick_stop", Json::object());
            co_return;
        }
        if (state.is_object() && state.value("active", Json()) == Json(true)) {
            misses = 0;
            continue;
        }
        if (++misses >= kMissesToCancel) {
            auto send = [app] { app->emit_event(kElementPickedEvent, R"({"cancelled":true})"); };
            (void)co_await on_ui(app, std::move(send));
            co_return;
        }
    }
}

Result<void> start_engine_pick()
{
    auto view = TRY(engine_webview());
    return picker_loop().run(start_element_pick(view, app_handle()));
}

Result<void> stop_engine_pick()
{
    auto view = TRY(engine_webview());
    auto reply = picker_loop().run(bridge_call(app_handle(), view, "pick_stop", Json::object()));
    if (!reply)
        return fail(reply.error().message());
    return ok();
}

}  // namespace pelunox::browser_agent::adapter

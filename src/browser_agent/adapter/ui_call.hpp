#pragma once
// Work for the UI thread, awaited from a coroutine without holding an I/O
// thread: the work is posted to the UI loop and its value comes back through
// a one-shot. On the UI thread itself the work runs inline.

#include <memory>
#include <type_traits>

#include "browser_agent/adapter/webview_host.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"

namespace pelunox::browser_agent::adapter {

inline constexpr const char* kUiLoopGone = "the UI loop is not running";

template <typename F, typename R = std::invoke_result_t<F&>>
Awaitable<Result<R>> on_ui(std::shared_ptr<AppHandle> app, F work)
{
    if (app->on_ui_thread()) {
        if constexpr (std::is_void_v<R>) {
            work();
            co_return ok();
        } else {
            co_return work();
        }
    }
    auto slot = std::make_shared<OneShot<Result<R>>>();
    // A job the loop drops without running still answers (later sends are
    // ignored, so after the work's own answer this one does nothing).
    struct Answer {
        std::shared_ptr<OneShot<Result<R>>> slot;
        ~Answer()
        {
            if (slot)
                slot->send(fail(kUiLoopGone));
        }
    };
    bool posted = app->post([slot, answer = std::make_shared<Answer>(slot), work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<R>) {
            work();
            slot->send(ok());
        } else {
            slot->send(work());
        }
    });
    if (!posted)
        co_return fail(kUiLoopGone);
    co_return co_await slot->async_wait(asio::use_awaitable);
}

// Waits without holding a thread.
Awaitable<void> pause_for(std::chrono::milliseconds delay);

}  // namespace pelunox::browser_agent::adapter

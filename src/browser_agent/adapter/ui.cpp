#include <condition_variable>
#include <mutex>

#include <boost/asio/steady_timer.hpp>

#include "browser_agent/adapter/ui_call.hpp"

namespace pelunox::browser_agent::adapter {

Result<void> run_on_ui(AppHandle& app, std::function<void()> work, std::chrono::milliseconds limit)
{
    if (app.on_ui_thread()) {
        work();
        return ok();
    }
    struct Wait {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    bool posted = app.post([wait, work = std::move(work)] {
        work();
        std::lock_guard lock(wait->mu);
        wait->done = true;
        wait->cv.notify_all();
    });
    if (!posted)
        return fail(kUiLoopGone);
    std::unique_lock lock(wait->mu);
    if (!wait->cv.wait_for(lock, limit, [&] { return wait->done; }))
        return fail(std::string(kUiLoopGone) + " (it did not answer in time)");
    return ok();
}

asio::awaitable<void> pause_for(std::chrono::milliseconds delay)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace pelunox::browser_agent::adapter

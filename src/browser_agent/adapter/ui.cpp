#include <boost/asio/steady_timer.hpp>

#include "browser_agent/adapter/ui_call.hpp"
#include "core/wait_posted.hpp"

namespace pelunox::browser_agent::adapter {

Result<void> run_on_ui(AppHandle& app, std::function<void()> work, std::chrono::milliseconds limit)
{
    if (app.on_ui_thread()) {
        work();
        return ok();
    }
    auto post = [&app](std::function<void()> job) { return app.post(std::move(job)); };
    PostedRun run = wait_posted(post, std::move(work), limit);
    if (run == PostedRun::done)
        return ok();
    if (run == PostedRun::not_posted)
        return fail(kUiLoopGone);
    return fail(std::string(kUiLoopGone) + " (it did not answer in time)");
}

asio::awaitable<void> pause_for(std::chrono::milliseconds delay)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace pelunox::browser_agent::adapter

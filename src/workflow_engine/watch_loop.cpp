#include "workflow_engine/watch_loop.hpp"

#include <chrono>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "fs_inputs/fs_input_store.hpp"
#include "fs_inputs/listeners.hpp"
#include "fs_inputs/resolve.hpp"
#include "stores/workspace_store.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::workflow_engine::watch {

using fs_inputs::FsInputEntry;
using fs_inputs::listening_workflows;
using fs_inputs::PathResolver;
using fs_inputs::resolve_entry;

std::uint64_t system_seconds()
{
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

Json event_variables(const FsEvent& event, const std::string& title)
{
    Json vars = Json::object();
    vars["path"] = event.path;
    vars["event"] = event.kind;
    vars["input"] = title;
    vars["entry"] = event.entry_id;
    vars["entry_title"] = title;
    return vars;
}

WatchLoop::WatchLoop(std::shared_ptr<const EngineHandle> app,
                     std::shared_ptr<const workflow_engine::WorkflowEngine> engine, WatchClock clock)
    : app_(std::move(app)),
      engine_(std::move(engine)),
      clock_(std::move(clock))
{
}

asio::awaitable<std::vector<FsEvent>> WatchLoop::run_pass()
{
    auto entries = app_->fs_inputs().lock()->list();
    if (entries.empty()) {
        state_.clear();
        co_return std::vector<FsEvent>{};
    }
    const std::uint64_t now = clock_();
    auto check = [this, entries = std::move(entries), now] {
        PathResolver resolve = [this](const FsInputEntry& e) { return resolve_entry(app_->workspaces(), e); };
        return state_.tick(entries, now, resolve);
    };
    auto events = co_await run_blocking(std::move(check));
    if (events.empty())
        co_return events;
    if (auto saved = app_->fs_inputs().lock()->record_events(events); !saved)
        log::line("fs_inputs", saved.error().to_string());
    auto fired = events;
    co_await fire_events(std::move(fired));
    co_return events;
}

asio::awaitable<void> WatchLoop::fire_events(std::vector<FsEvent> events)
{
    for (auto& event : events) {
        Json payload = Json::object();
        payload["entry"] = event.entry_id;
        payload["event"] = event.kind;
        payload["path"] = event.path;
        events::emit_global(app_->events, "fs.input", std::move(payload));
        auto one = event;
        co_await fire_entry_workflows(std::move(one));
    }
}

asio::awaitable<void> WatchLoop::fire_entry_workflows(FsEvent event)
{
    auto watcher = app_->fs_inputs().lock()->get(event.entry_id);
    const std::string workspace = watcher ? watcher->workspace : std::string();
    const std::string title = watcher ? watcher->title : event.entry_title;
    auto read_published = [engine = engine_] { return engine->store().all_published(); };
    auto published = co_await run_blocking(std::move(read_published));
    const auto targets = listening_workflows(published, workspace, event.entry_id);
    for (const auto& target : targets) {
        Json vars = event_variables(event, title);
        std::string owner = target.owner;
        std::string id = target.workflow_id;
        std::string trigger = "fs_input";
        // The run's result and errors are its own; the loop goes on.
        auto result = co_await engine_->run_triggered(std::move(owner), std::move(id), std::move(trigger),
                                                      std::move(vars));
        (void)result;
    }
}

void run_watch_loop(std::shared_ptr<const EngineHandle> app,
                    std::shared_ptr<const workflow_engine::WorkflowEngine> engine, asio::any_io_executor executor)
{
    auto loop = std::make_shared<WatchLoop>(std::move(app), std::move(engine));
    auto body = [loop, executor]() -> asio::awaitable<void> {
        asio::steady_timer timer(executor);
        while (true) {
            timer.expires_after(kPassInterval);
            co_await timer.async_wait(asio::use_awaitable);
            try {
                co_await loop->run_pass();
            } catch (const std::exception& e) {
                log::line("fs_inputs", std::string("watch pass failed: ") + e.what());
            }
        }
    };
    asio::co_spawn(executor, std::move(body), asio::detached);
}

}  // namespace pelunox::workflow_engine::watch

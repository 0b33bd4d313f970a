/*
 * Ties the workflow store, the scheduler and the run loop together behind one engine object.
 * create() gathers the shared services that runs and background loops are handed. Publishing or a
 * schedule change in the store recomputes the scheduled jobs, while triggered runs load the
 * published document and hand it to run_workflow(). start_background() first settles runs left
 * over from an earlier process and then starts the loops. StartedEngine lets other code find the
 * engine without keeping it alive.
 */
#include "workflow_engine/engine.hpp"

#include <mutex>

#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "staff/staff.hpp"
#include "staff/staff_store.hpp"
#include "workflow_engine/channel_ids.hpp"
#include "workflow_engine/dry_run.hpp"
#include "workflow_engine/file_triggers.hpp"
#include "workflow_engine/run_loop.hpp"
#include "workflow_engine/scheduler.hpp"
#include "workflow_engine/sweeper.hpp"

namespace pelunox::workflow_engine {

std::shared_ptr<WorkflowEngine> WorkflowEngine::create(std::shared_ptr<const EngineHandle> app,
                                                       asio::any_io_executor executor, std::shared_ptr<Clock> clock,
                                                       std::shared_ptr<plugins::PluginManager> plugins)
{
    EngineServices services;
    services.app = std::move(app);
    services.registry = std::make_shared<RunRegistry>();
    // A null clock selects the real one; a caller that wants to control time passes its own.
    services.clock = clock ? std::move(clock) : real_clock();
    services.plugins = std::move(plugins);
    services.executor = std::move(executor);
    return std::shared_ptr<WorkflowEngine>(new WorkflowEngine(std::move(services)));
}

WorkflowEngine::WorkflowEngine(EngineServices services) : services_(std::move(services)), store_(services_.store())
{
    auto clock = services_.clock;
    auto jobs = services_.app->jobs;
    // The hook captures its own store, clock and jobs instead of this, so it stays valid if it is
    // called after the engine is gone.
    store_.set_schedule_changed_hook(
        [store = services_.store(), clock, jobs] { scheduler::refresh(*jobs, store, clock->wall()); });
}

void WorkflowEngine::refresh_scheduler() const
{
    scheduler::refresh(*services_.app->jobs, store_, services_.clock->wall());
}

Result<std::string> WorkflowEngine::publish(const std::string& workspace, const models::Workflow& workflow,
                                            bool* not_stored) const
{
    // Each list is read under its own lock, released before the next.
    std::vector<std::string> staff_ids;
    for (const auto& member : services_.app->staff().lock()->list_for(std::nullopt))
        staff_ids.push_back(member.name);
    std::vector<std::string> channel_ids = known_channel_ids(*services_.app);
    auto version = store_.publish(workspace, workflow, staff_ids, channel_ids, not_stored);
    // A refused publish returns here, before the scheduler is touched.
    if (!version)
        return version;
    refresh_scheduler();
    return version;
}

asio::awaitable<Result<std::string>>
WorkflowEngine::run_triggered(std::string workspace, std::string workflow_id, std::string trigger, Json variables,
                              std::function<void(const std::string&)> on_started) const
{
    auto published = store_.get_published(workspace, workflow_id);
    if (!published)
        co_return fail(fmt::format("workflow '{}' is not published", workflow_id));
    // Disabling stops automatic triggers only: "on_demand" and "group" still run a disabled
    // workflow, while "schedule", for example, gets the error.
    if (published->doc.disabled && trigger != "on_demand" && trigger != "group")
        co_return fail(fmt::format("workflow '{}' is disabled \u2014 enable it to run automatic triggers",
                                   workflow_id));
    co_return co_await run_workflow(services_, std::move(workspace), std::move(published->doc), std::move(trigger),
                                    std::move(variables), 0, std::move(on_started));
}

asio::awaitable<Result<std::vector<std::string>>> WorkflowEngine::dry_run(Json input, std::string workspace,
                                                                          models::Workflow workflow,
                                                                          std::string trigger) const
{
    // The namespace is spelled out because a plain dry_run would find this member function instead
    // of the free one.
    co_return co_await workflow_engine::dry_run(std::move(input), services_, std::move(workspace),
                                                std::move(workflow), std::move(trigger));
}

void WorkflowEngine::start_background()
{
    // Keeps the engine alive while the startup coroutine is suspended. The engine must already be
    // owned by a shared_ptr, as create() returns it; otherwise shared_from_this() throws.
    auto self = shared_from_this();
    asio::co_spawn(
        services_.executor,
        [self]() -> asio::awaitable<void> {
            // The order matters: both cleanups finish before the loops below are spawned, so a run
            // started by those loops cannot be taken for one left by a restart.
            std::size_t ended = co_await recover_interrupted_runs(self->services_);
            if (ended > 0)
                log::linef("workflow", "ended {} run(s) interrupted while continuing from a wait", ended);
            if (std::size_t abandoned = end_abandoned_runs(self->services_); abandoned > 0)
                log::linef("workflow", "ended {} run(s) interrupted by a restart", abandoned);
            // Jobs are computed once before the scheduler loop starts, so it does not begin with a
            // stale schedule.
            self->refresh_scheduler();
            asio::co_spawn(self->services_.executor, scheduler::run_loop(self), asio::detached);
            asio::co_spawn(self->services_.executor, scheduler::run_file_watch(self), asio::detached);
            asio::co_spawn(self->services_.executor, run_sweeper(self->services_), asio::detached);
        },
        asio::detached);
}

std::shared_ptr<WorkflowEngine> StartedEngine::get() const
{
    std::lock_guard lock(mu_);
    // Null before set() and again once the last owner has released the engine. A non-null result
    // keeps the engine alive for as long as the caller holds it.
    return engine_.lock();
}

void StartedEngine::set(const std::shared_ptr<WorkflowEngine>& engine)
{
    std::lock_guard lock(mu_);
    engine_ = engine;
}

std::shared_ptr<StartedEngine> started_engine(const RegisteredStates& registered)
{
    return registered.get_or_create<StartedEngine>();
}

}  // namespace pelunox::workflow_engine

#pragma once
// WorkflowEngine: the one object through which the system publishes
// workflows, starts runs of their published versions, tries drafts (dry
// run) and keeps the scheduler's jobs in step with what is published. The
// manager builds one and starts its background tasks: the scheduler loop,
// the file triggers, the wait sweeper, and the start-up pass over
// interrupted continuations.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/registered_states.hpp"
#include "models/workflow.hpp"
#include "workflow_engine/services.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::workflow_engine {

class WorkflowEngine : public std::enable_shared_from_this<WorkflowEngine> {
public:
    // A clock of null means the system clock.
    static std::shared_ptr<WorkflowEngine> create(std::shared_ptr<const EngineHandle> app, Executor executor,
                                                  std::shared_ptr<Clock> clock = nullptr,
                                                  std::shared_ptr<plugins::PluginManager> plugins = nullptr);
    // The same over a handle built here from a root (or a wider handle).
    template <typename Root>
    static std::shared_ptr<WorkflowEngine> create(const std::shared_ptr<Root>& root, Executor executor,
                                                  std::shared_ptr<Clock> clock = nullptr,
                                                  std::shared_ptr<plugins::PluginManager> plugins = nullptr)
    {
        return create(share_handle<EngineHandle>(root), std::move(executor), std::move(clock), std::move(plugins));
    }

    const EngineServices& services() const { return services_; }
    // The store whose set_disabled and delete_draft refresh the scheduler.
    const workflows::WorkflowStore& store() const { return store_; }

    void refresh_scheduler() const;
    // Validates against the known staff and channels, writes the published
    // version and refreshes the scheduler; the new version id. `not_stored`
    // as for WorkflowStore::publish.
    Result<std::string> publish(const std::string& workspace, const models::Workflow& workflow,
                                bool* not_stored = nullptr) const;
    // Runs the latest published version for a trigger label; a disabled
    // workflow runs only for "on_demand" and "group". `on_started`, when
    // given, is told the run's id once its record is written.
    Awaitable<Result<std::string>> run_triggered(std::string workspace, std::string workflow_id, std::string trigger,
                                                 Json variables,
                                                 std::function<void(const std::string& run_id)> on_started = {}) const;
    Awaitable<Result<std::vector<std::string>>> dry_run(Json input, std::string workspace, models::Workflow workflow,
                                                        std::string trigger) const;

    // Ends interrupted continuations, refreshes the jobs, then starts the
    // scheduler loop, the file triggers and the wait sweeper on the
    // engine's executor.
    void start_background();

private:
    explicit WorkflowEngine(EngineServices services);

    EngineServices services_;
    workflows::WorkflowStore store_;
};

// The engine the manager started for a root, kept among the root's
// registered states so that code holding the root finds it (empty before
// the manager starts one). It holds the engine weakly, as the engine holds
// the root.
class StartedEngine {
public:
    std::shared_ptr<WorkflowEngine> get() const;
    void set(const std::shared_ptr<WorkflowEngine>& engine);

private:
    mutable std::mutex mu_;
    std::weak_ptr<WorkflowEngine> engine_;
};

// The root's slot for its engine.
std::shared_ptr<StartedEngine> started_engine(const RegisteredStates& registered);

}  // namespace pelunox::workflow_engine

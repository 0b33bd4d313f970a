#pragma once
// What the workflow engine's operations reach: the application state (data
// directory and event bus), the run registry, the engine clock, the plugin
// manager that serves plugin node kinds, and the executor that background
// tasks (scheduled fires, replies) are started on.

#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "app/forward.hpp"
#include "workflow_engine/clock.hpp"
#include "workflow_engine/run_registry.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::plugins {
class PluginManager;
}

namespace pelunox::workflow_engine {

struct EngineServices {
    std::shared_ptr<app::AppState> app;
    std::shared_ptr<RunRegistry> registry;
    std::shared_ptr<EngineClock> clock;
    // Null: the process-wide plugin manager, when there is one.
    std::shared_ptr<plugins::PluginManager> plugins;
    boost::asio::any_io_executor executor;

    const std::filesystem::path& data_dir() const;
    workflows::WorkflowStore store() const { return workflows::WorkflowStore(data_dir()); }
    std::shared_ptr<plugins::PluginManager> plugin_manager() const;
};

}  // namespace pelunox::workflow_engine

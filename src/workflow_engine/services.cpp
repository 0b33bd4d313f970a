#include "workflow_engine/services.hpp"

#include "plugins/manager.hpp"

namespace pelunox::workflow_engine {

const std::filesystem::path& EngineServices::data_dir() const { return app->data_dir; }

workflows::WorkflowStore EngineServices::store() const
{
    return workflows::WorkflowStore(app->data_dir, app->workflow_caches);
}

std::shared_ptr<plugins::PluginManager> EngineServices::plugin_manager() const
{
    if (plugins)
        return plugins;
    return app && app->plugins ? app->plugins->get() : nullptr;
}

}  // namespace pelunox::workflow_engine

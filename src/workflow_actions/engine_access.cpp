#include "workflow_actions/engine_access.hpp"

namespace pelunox::workflow_actions {

Outcome<EnginePtr> running_engine()
{
    if (EnginePtr engine = workflow_engine::global_engine())
        return engine;
    return refuse(RefusalKind::Unavailable, "the workflow engine is not running");
}

workflows::WorkflowStore workflow_store(const std::filesystem::path& data_dir)
{
    if (EnginePtr engine = workflow_engine::global_engine())
        return engine->store();
    return workflows::WorkflowStore(data_dir);
}

}  // namespace pelunox::workflow_actions

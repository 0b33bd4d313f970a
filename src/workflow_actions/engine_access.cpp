#include "workflow_actions/engine_access.hpp"

#include "app/app_state.hpp"

namespace pelunox::workflow_actions {

Outcome<EnginePtr> running_engine()
{
    if (EnginePtr engine = workflow_engine::global_engine())
        return engine;
    return refuse(RefusalKind::Unavailable, "the workflow engine is not running");
}

workflows::WorkflowStore workflow_store(const app::AppState& app)
{
    if (EnginePtr engine = workflow_engine::global_engine())
        return engine->store();
    return workflows::WorkflowStore(app.data_dir);
}

}  // namespace pelunox::workflow_actions

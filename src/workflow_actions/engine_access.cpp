#include "workflow_actions/engine_access.hpp"

#include "app/app_state.hpp"

namespace pelunox::workflow_actions {

Outcome<EnginePtr> running_engine(const workflow_engine::StartedEngine& started)
{
    if (EnginePtr engine = started.get())
        return engine;
    return refuse(RefusalKind::Unavailable, "the workflow engine is not running");
}

Outcome<EnginePtr> running_engine(const app::AppState& app)
{
    return running_engine(*workflow_engine::started_engine(app.registered));
}

workflows::WorkflowStore workflow_store(const app::AppState& app)
{
    if (EnginePtr engine = workflow_engine::started_engine(app.registered)->get())
        return engine->store();
    return workflows::WorkflowStore(app.data_dir);
}

}  // namespace pelunox::workflow_actions

/*
 * Gives the workflow actions their engine and store, asking the started engine's slot anew on each
 * call.
 */
#include "workflow_actions/engine_access.hpp"

namespace pelunox::workflow_actions {

Result<EnginePtr> running_engine(const workflow_engine::StartedEngine& started)
{
    if (EnginePtr engine = started.get())
        return engine;
    return fail(ErrorKind::Failed, "the workflow engine is not running");
}

workflows::WorkflowStore workflow_store(const workflow_engine::StartedEngine& started,
                                        const std::filesystem::path& data_dir,
                                        std::shared_ptr<workflows::WorkflowCaches> caches)
{
    // The local shared pointer keeps the engine alive while its store is fetched; the caches are
    // used only without an engine.
    if (EnginePtr engine = started.get())
        return engine->store();
    return workflows::WorkflowStore(data_dir, std::move(caches));
}

}  // namespace pelunox::workflow_actions

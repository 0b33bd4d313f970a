#pragma once
// How the workflow actions reach the engine and the workflow store.

#include <filesystem>
#include <memory>

#include "core/handle.hpp"
#include "workflow_actions/refusal.hpp"
#include "workflow_engine/engine.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::workflow_actions {

using EnginePtr = std::shared_ptr<workflow_engine::WorkflowEngine>;

// The engine the root's manager runs, or an Unavailable refusal.
Result<EnginePtr> running_engine(const workflow_engine::StartedEngine& started);

// The engine's store (its changes refresh the scheduler) while the engine
// runs; otherwise a store on the data directory with the application's
// workflow caches.
workflows::WorkflowStore workflow_store(const workflow_engine::StartedEngine& started,
                                        const std::filesystem::path& data_dir,
                                        std::shared_ptr<workflows::WorkflowCaches> caches);

// The root's slot for its engine: in the root's registered states, or
// carried by a handle as `engine`.
template <typename Root>
const workflow_engine::StartedEngine& engine_slot(const Root& root)
{
    if constexpr (requires { root.registered; })
        return *workflow_engine::started_engine(root.registered);
    else
        return *root.engine;
}

// The same two for a root or a handle.
template <typename Root>
Result<EnginePtr> running_engine(const Root& root)
{
    return running_engine(engine_slot(root));
}

template <WithDataDir Root>
workflows::WorkflowStore workflow_store(const Root& root)
{
    return workflow_store(engine_slot(root), root.data_dir, root.workflow_caches);
}

}  // namespace pelunox::workflow_actions

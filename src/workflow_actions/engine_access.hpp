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

// The engine this process runs, or an Unavailable refusal.
Outcome<EnginePtr> running_engine();

// The engine's store (its changes refresh the scheduler) while the engine
// runs; otherwise a store on the data directory.
workflows::WorkflowStore workflow_store(const std::filesystem::path& data_dir);
// The same on the data directory of a root or handle.
template <WithDataDir Root>
workflows::WorkflowStore workflow_store(const Root& root)
{
    return workflow_store(root.data_dir);
}

}  // namespace pelunox::workflow_actions

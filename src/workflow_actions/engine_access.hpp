#pragma once
// How the workflow actions reach the engine and the workflow store.

#include <memory>

#include "app/forward.hpp"
#include "workflow_actions/refusal.hpp"
#include "workflow_engine/engine.hpp"
#include "workflows/workflow_store.hpp"

namespace pelunox::workflow_actions {

using EnginePtr = std::shared_ptr<workflow_engine::WorkflowEngine>;

// The engine the root's manager runs, or an Unavailable refusal.
Outcome<EnginePtr> running_engine(const workflow_engine::StartedEngine& started);
Outcome<EnginePtr> running_engine(const app::AppState& app);

// The engine's store (its changes refresh the scheduler) while the engine
// runs; otherwise a store on the application's data directory.
workflows::WorkflowStore workflow_store(const app::AppState& app);

}  // namespace pelunox::workflow_actions

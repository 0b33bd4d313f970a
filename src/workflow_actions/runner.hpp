#pragma once
// The workflow runner an agent turn's tools hold: it starts a run of a
// published workflow exactly as the trigger endpoint does (no company check,
// no draft), for the workspace, workflow, trigger label and input the tool
// passes, and answers the run id or the engine's message. A call blocks its
// worker thread until the run ends or pauses at a wait; the run itself goes
// on a task of its own, so an interrupted turn never cuts it short.

#include <memory>

#include "tools/tools.hpp"
#include "workflow_engine/engine.hpp"

namespace pelunox::workflow_actions {

// Runs on the engine in `started` (the root's, looked up at each call).
std::shared_ptr<tools::WorkflowRunner> workflow_runner(std::shared_ptr<const workflow_engine::StartedEngine> started);

}  // namespace pelunox::workflow_actions

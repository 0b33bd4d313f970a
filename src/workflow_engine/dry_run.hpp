#pragma once
// Trying a workflow without acting: the graph is walked from the start node
// the trigger selects, routes and conditions are decided for real, every
// other node gets a simulated result, and a trace line per visited node is
// returned. Nothing is recorded or sent.

#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine {

inline constexpr std::uint64_t kDryRunSteps = 100;

Awaitable<Result<std::vector<std::string>>> dry_run(Json input, const EngineServices& services, std::string workspace,
                                                    models::Workflow workflow, std::string trigger);

}  // namespace pelunox::workflow_engine

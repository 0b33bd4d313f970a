#pragma once
// The walk shared by a fresh run and a continued one: the working state of
// a run, the depth-first loop over its stack, the pause at a wait node and
// the finish (run record, event, report, delivery). Internal to the engine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "models/workflow.hpp"
#include "models/workflow_run.hpp"
#include "workflow_engine/context_bag.hpp"
#include "workflow_engine/run_registry.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine::walk {

struct RunState {
    std::string run_id;
    std::string workspace;
    models::Workflow workflow;
    std::string trigger;
    unsigned depth = 0;
    std::string started_at;
    RunCancelFlag cancel;
    std::uint64_t max_steps = 100;
    std::uint64_t steps = 0;
    std::uint64_t waits_taken = 0;
    ContextBag context;
    std::vector<std::string> stack;
    std::set<std::string> visited;
    std::optional<std::string> error;
    bool cancelled = false;
    models::WorkflowRun record;
    // The claimed waiting record of a continued run; removed once the run
    // has paused again or ended.
    std::filesystem::path claim;
};

enum class WalkEnd { Finished, Paused, MissingNode };

std::uint64_t max_steps_of(const models::Workflow& workflow);
// Walks until the stack is empty, a node fails, the run pauses or a node is
// missing (run.error then names it).
Awaitable<WalkEnd> walk(const EngineServices& services, RunState& run);
// Writes the final record, sends "workflow.run.finished", writes the report
// and delivers it. With `report` false only the first two happen.
Awaitable<void> finish(const EngineServices& services, RunState& run, bool report = true);
// The report text of a finished run.
std::string choose_report(const ContextBag& context, const std::vector<models::Hop>& hops);
// "channel|peer" split at the last "|"; nothing without one.
std::optional<std::pair<std::string, std::string>> split_target(std::string_view entry);
void send_event(const EngineServices& services, std::string_view type, Json payload);

}  // namespace pelunox::workflow_engine::walk

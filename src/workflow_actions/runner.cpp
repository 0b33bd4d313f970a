/*
 * Offers a workflow run to agent tools as one blocking call: the ids are checked, start_run
 * launches the run as its own task, and the calling thread waits on the returned one-shot.
 */
#include "workflow_actions/runner.hpp"

#include <utility>

#include "workflow_actions/runs.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflow_actions {

namespace {

Result<std::string> rr_run(const workflow_engine::StartedEngine& started, const std::string& workspace,
                           const std::string& workflow, const std::string& trigger, const Json& inputs)
{
    // start_run expects single names and does not check them, so both ids are refused here before
    // a task exists.
    if (!workflows::is_single_name(workspace))
        return refuse_name("workspace id", workspace);
    if (!workflows::is_single_name(workflow))
        return refuse_name("workflow id", workflow);
    auto run = start_run(started, workspace, workflow, trigger, inputs);
    if (!run)
        return fail(std::move(run.error()));
    Result<std::string> outcome = (*run)->wait();
    if (!outcome)
        return fail(std::move(outcome.error()));
    return std::move(*outcome);
}

}  // namespace

std::shared_ptr<tools::WorkflowRunner> workflow_runner(std::shared_ptr<const workflow_engine::StartedEngine> started)
{
    // The callable shares ownership of the engine slot, not of an engine, so start_run finds the
    // current engine at each call.
    return std::make_shared<tools::WorkflowRunner>(
        [started = std::move(started)](const std::string& workspace, const std::string& workflow,
                                       const std::string& trigger, const Json& inputs) {
            return rr_run(*started, workspace, workflow, trigger, inputs);
        });
}

}  // namespace pelunox::workflow_actions

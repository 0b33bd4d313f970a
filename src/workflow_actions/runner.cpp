#include "workflow_actions/runner.hpp"

#include <utility>

#include "workflow_actions/runs.hpp"
#include "workflows/file_names.hpp"

namespace pelunox::workflow_actions {

namespace {

tl::expected<std::string, std::string> rr_run(const std::string& workspace, const std::string& workflow,
                                               const std::string& trigger, const Json& inputs)
{
    if (!workflows::is_single_name(workspace))
        return tl::unexpected(refuse_name("workspace id", workspace).value().message);
    if (!workflows::is_single_name(workflow))
        return tl::unexpected(refuse_name("workflow id", workflow).value().message);
    auto started = start_run(workspace, workflow, trigger, inputs);
    if (!started)
        return tl::unexpected(std::move(started.error().message));
    Result<std::string> outcome = (*started)->wait();
    if (!outcome)
        return tl::unexpected(outcome.error().message());
    return std::move(*outcome);
}

}  // namespace

std::shared_ptr<tools::WorkflowRunner> workflow_runner()
{
    return std::make_shared<tools::WorkflowRunner>(rr_run);
}

}  // namespace pelunox::workflow_actions

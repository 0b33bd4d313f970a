// The start_workflow tool: hands its four arguments to the turn's workflow
// runner and words the outcome for the model.

#include <fmt/format.h>

#include "tools/tools.hpp"

namespace pelunox::tools {

std::string Tools::start_workflow(const std::string& workspace, const std::string& workflow,
                                  const std::string& trigger, const Json& inputs) const
{
    if (!workflow_runner)
        return "Error: workflows unavailable in this context";
    Result<std::string> run = (*workflow_runner)(workspace, workflow, trigger, inputs);
    if (!run)
        return "Error: " + run.error().message();
    return fmt::format("Started workflow '{}': run {}", workflow, *run);
}

}  // namespace pelunox::tools

// The routes of the delegation tools: each operation of the subagent family,
// and start_workflow, runs as a job on its own copy of the tools, which hands
// it to the turn's subagent or workflow runner.

#include "agent/exec/args_parse.hpp"
#include "agent/exec/exec_routes.hpp"

namespace pelunox::agent::exec {

namespace {

constexpr std::string_view kSubagentOps = "spawn,list,accept,reject";

Job subagent_job(std::function<std::string(const tools::Tools&)> body)
{
    return Job{"subagent", std::move(body)};
}

// start_workflow: the trigger is any JSON string (empty included), else
// "on_demand"; the inputs any JSON value, else {}.
Route start_workflow_route(const Json& a)
{
    std::string workspace = args::get_tool_arg(a, "workspace");
    std::string workflow = args::get_tool_arg(a, "workflow");
    std::string trigger = args::opt_tool_arg(a, "trigger").value_or("on_demand");
    Json inputs = Json::object();
    if (a.is_object())
        if (auto it = a.find("inputs"); it != a.end())
            inputs = *it;
    return Job{"start_workflow", [=](const tools::Tools& t) {
                   return t.start_workflow(workspace, workflow, trigger, inputs);
               }};
}

}  // namespace

std::optional<Route> delegate_route(const std::string& name, const Json& a)
{
    if (name == "start_workflow")
        return start_workflow_route(a);
    if (name != "subagent")
        return std::nullopt;
    const std::string op = family_operation(a);
    if (op.empty())
        return Route(requires_operation("subagent", kSubagentOps));
    if (op == "spawn") {
        std::string task = args::get_tool_arg(a, "task");
        std::string agent = args::opt_tool_arg(a, "agent").value_or("build");
        return subagent_job([=](const tools::Tools& t) { return t.subagent_spawn(task, agent); });
    }
    if (op == "list")
        return subagent_job([](const tools::Tools& t) { return t.subagent_list(); });
    if (op == "accept") {
        std::string id = args::get_tool_arg(a, "proposal_id");
        return subagent_job([=](const tools::Tools& t) { return t.subagent_accept(id); });
    }
    if (op == "reject") {
        std::string id = args::get_tool_arg(a, "proposal_id");
        std::string feedback = args::get_tool_arg(a, "feedback");
        return subagent_job([=](const tools::Tools& t) { return t.subagent_reject(id, feedback); });
    }
    return Route(unknown_operation("subagent", op, kSubagentOps));
}

}  // namespace pelunox::agent::exec

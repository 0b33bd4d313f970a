// The subagent tools: each operation packs its arguments and hands them to
// the turn's subagent runner, whose text is the answer.

#include "tools/tools.hpp"

namespace pelunox::tools {

namespace {

// Takes the whole Tools object so that the operations below share one check for a missing runner.
// That case is answered as ordinary text, so callers cannot tell it from a runner's reply except
// by reading it.
std::string call_subagent_runner(const Tools& t, Json args)
{
    if (!t.subagent_runner)
        return "Error: parallel development unavailable in this context";
    return (*t.subagent_runner)(args);
}

}  // namespace

std::string Tools::subagent_list() const { return call_subagent_runner(*this, Json{{"op", "list"}}); }

std::string Tools::subagent_spawn(const std::string& task, const std::string& agent) const
{
    Json args = Json::object();
    args["op"] = "spawn";
    args["task"] = task;
    args["agent"] = agent;
    args["session_id"] = session_id;
    // An unset working directory is sent as an empty string, so the key is present in every spawn
    // request.
    args["working_dir"] = ctx.working_dir ? ctx.working_dir->string() : std::string();
    return call_subagent_runner(*this, std::move(args));
}

std::string Tools::subagent_accept(const std::string& proposal_id) const
{
    return call_subagent_runner(*this, Json{{"op", "accept"}, {"proposal_id", proposal_id}});
}

// The feedback goes to the runner as it is, even when empty; nothing is checked here.
std::string Tools::subagent_reject(const std::string& proposal_id, const std::string& feedback) const
{
    Json args = Json::object();
    args["op"] = "reject";
    args["proposal_id"] = proposal_id;
    args["feedback"] = feedback;
    return call_subagent_runner(*this, std::move(args));
}

}  // namespace pelunox::tools

#pragma once
// Action nodes that reach other parts of the system and bring their answers
// back into the run: a nested run of another published workflow
// (act.call_workflow), the web search chain and the page fetch (act.web),
// a skill's instructions (act.skill), a tool of a connected MCP server
// (act.mcp) and the interfaces of a connector channel or of a workspace
// used as a channel (act.interface). Outside failures become the node's result text; only
// the errors named below end the run.

#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "models/workflow_run.hpp"
#include "workflow_engine/context_bag.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine {

// A run of the published workflow of the workspace one level deeper, with an
// empty context and the trigger "on_demand", awaited to its end or pause:
// none when nothing is published; else the run's id and its record, or why
// the run was refused.
struct NestedRun {
    Result<std::string> run_id;
    std::optional<models::WorkflowRun> record;
};
Awaitable<std::optional<NestedRun>> run_nested(const EngineServices& services, const std::string& workspace,
                                               const std::string& workflow_id, unsigned depth);

// Runs the published workflow "workflow_id" one level deeper with an empty
// context and records what became of it (the nested run's id and status,
// or why it did not run). Ends the run only when nothing is published.
Awaitable<Result<std::string>> act_call_workflow(const EngineServices& services, const std::string& workspace,
                                                 unsigned depth, const models::Node& node, ContextBag& context);

// Sets "articles" and the node's result to the page text ("fetch" mode) or
// the hits as pretty JSON; failures read "fetch error: ..." or
// "search error: ...".
// A search reuses the application's Context7 client.
Awaitable<Result<std::string>> act_web(const EngineServices& services, const models::Node& node, ContextBag& context);

// SKILL.md of the named skill of the workspace's company, or
// "skill '<name>' not found".
Awaitable<Result<std::string>> act_skill(const EngineServices& services, const std::string& workspace,
                                         const models::Node& node, ContextBag& context);

// Calls "mcp_<server>_<tool>" with the untemplated "args"; failures read
// "mcp error: ...".
Awaitable<Result<std::string>> act_mcp(const EngineServices& services, const models::Node& node, ContextBag& context);

// Fills the recipient and message text into the arguments and calls the
// interface; "act.interface node '<id>' needs channel + interface" ends the
// run, every other failure reads "interface error: ...".
Awaitable<Result<std::string>> act_interface(const EngineServices& services, const models::Node& node,
                                             ContextBag& context);

// The argument filling of act.interface on its own: the recipient under each
// alias the arguments lack, and the context text for a message interface
// whose arguments carry no content.
Json interface_arguments(const models::Node& node, const ContextBag& context);

}  // namespace pelunox::workflow_engine

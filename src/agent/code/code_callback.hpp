#pragma once
// The tool callback of code actions: what a code action's call of a tool name
// does. The callback checks the turn's interrupt, applies the memory switch,
// shows the "running" part, and runs the tool's binding on the interpreter's
// worker thread: synchronous tools call the Tools copy directly, asynchronous
// ones are driven to completion on that thread through the turn's executor.
// The tool's text comes back to the code as a str value; only the callback's
// own checks (interrupt, unknown tool, operation words, the memory switch,
// MCP without a manager) fail the call.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/run.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "executor/exec.hpp"
#include "mcp/forward.hpp"
#include "questions/forward.hpp"

namespace pelunox::agent {

// What the callback captures once per code action.
struct CodeToolContext {
    // The executor of the turn: asynchronous tool bodies run there while the
    // worker thread waits. Never the worker thread's own.
    Executor runtime;
    std::string agent_name;
    std::string session_id;
    std::string message_id;
    // The copy of the turn's Tools that this code action calls.
    std::shared_ptr<const tools::Tools> tools;
    std::string company_id;
    std::string provider_id;
    std::string model;
    CancelToken interrupt;
    std::shared_ptr<services::TurnServices> services;
    std::shared_ptr<questions::QuestionService> questions;
    std::shared_ptr<Locked<std::optional<AutoPersona>>> persona_slot;
    // The turn's MCP manager; none when MCP is not available for the run.
    std::shared_ptr<mcp::McpManager> mcp;
    bool enabled_memory = true;
    // The turn runs in AUTO mode (switch_persona is offered).
    bool persona_flag = false;
};

// One call of a tool from code: the value, or the failure raised in the code.
Result<executor::Value> code_tool_call(const CodeToolContext& ctx, const std::string& name,
                                       std::vector<executor::Value> args, executor::KeywordArgs kwargs);

// The callback handed to the interpreter.
executor::ToolCallback code_tool_callback(std::shared_ptr<const CodeToolContext> ctx);

// The dismissed-question text of ask_user.
inline constexpr std::string_view kQuestionDismissed =
    "The user dismissed the question. Ask them again or adjust your approach.";

}  // namespace pelunox::agent

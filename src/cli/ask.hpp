#pragma once
// The one-shot request of `pelunox cli "<prompt>"`: one of four roads. An
// agent name runs that agent's turn; the command flag asks for one guarded
// shell command; a mode other than "build" runs the main agent in it;
// otherwise the streamed question-and-answer turn.

#include <optional>
#include <string>

#include "chat/runtime.hpp"
#include "cli/model_config.hpp"
#include "core/awaitable.hpp"

namespace pelunox::cli {

struct AskRequest {
    std::string prompt;
    ModelConfig config;
    std::string working_dir;
    std::string guard_mode;
    std::string mode;
    std::optional<std::string> agent;
    bool command = false;
};

Awaitable<int> ask(chat::ChatRuntime state, AskRequest request);

// The mode of an agent's turn: the agent's own mode when "build" was asked
// (the default), else the asked mode.
std::string agent_turn_mode(const std::string& requested, const std::string& agent_mode);

// The system prompt of the command road around the environment block.
std::string command_system_prompt(const std::string& env_block);

// Starts one agent turn and renders it; 2 (with the error on standard
// error) when the turn cannot start. The assistant message id is stored in
// `message` when given.
struct AgentTurn {
    std::string text;
    ModelConfig config;
    std::string mode;
    std::string guard_mode;
    std::string agent;
    std::string working_dir;
};
struct AgentTurnResult {
    int status = 0;
    std::string session_id;
    std::string message_id;
};
Awaitable<AgentTurnResult> run_agent_turn(chat::ChatRuntime state, AgentTurn turn);

// The answer of a finished turn: its assistant message's content ("" when
// the message cannot be found).
std::string turn_answer(const chat::ChatRuntime& state, const AgentTurnResult& turn);

}  // namespace pelunox::cli

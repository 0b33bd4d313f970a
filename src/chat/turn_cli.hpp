#pragma once
// The terminal's turn: the terminal role runs a prompt inside its own
// process, against an ChatRuntime over the same data directory. start_cli_task
// opens a new session, stores the user's message and the empty assistant
// message, marks the session working, titles it from the prompt, registers
// the turn and starts run_agent_task in the background; it returns at once
// with (session id, assistant message id), and the terminal follows the
// turn through the session's events and stored messages.

#include <optional>
#include <string>
#include <utility>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::chat {

struct CliTask {
    std::string text;
    std::string model;
    std::string provider;
    std::string mode;
    // Command-policy word.
    std::string policy;
    // Workspace of the new session ("" for the ask command).
    std::string workspace_id;
    std::string agent;
    std::optional<std::string> api_key;
    std::optional<std::string> api_base;
    // Directory of the session and of the turn; the process's current
    // directory serves the turn when absent.
    std::optional<std::string> working_dir;
};

// Returns (session id, assistant message id) once the turn has started; an
// error when the session or its messages cannot be stored.
Awaitable<Result<std::pair<std::string, std::string>>> start_cli_task(CliTask task, ChatRuntime state);

// The process's current directory as text (invalid UTF-8 sequences become
// U+FFFD); "" when it cannot be read.
std::string current_dir_text();

}  // namespace pelunox::chat

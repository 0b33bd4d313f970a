#pragma once
// The streamed question-and-answer turn: one model answer without the agent
// loop, a footer with the elapsed time and the tokens on standard error,
// and, when the answer proposes a command on a "RUN:" line, the guard's
// verdict announced as one marker line on standard output. Nothing runs the
// command and nothing is stored.

#include <chrono>
#include <optional>
#include <string>

#include "chat/runtime.hpp"
#include "cli/model_config.hpp"
#include "core/awaitable.hpp"
#include "guard/forward.hpp"
#include "models/usage.hpp"

namespace pelunox::cli {

std::string qna_system_prompt(const std::string& working_dir, const std::string& guard_mode);

// The proposed command: the text after "RUN:" on the first trimmed line
// that begins with it, trimmed; none without such a line.
std::optional<std::string> proposed_command(const std::string& answer);

// What the proposed-command step prints: a marker line for standard output
// and, when the guard refused to ready the command, a line for standard
// error. Both empty when the answer proposes nothing.
struct ProposalLines {
    std::string out;
    std::string err;
};
ProposalLines proposal_lines(const guard::Guard& guard, const std::string& answer);

// "\n" colour " ✓ " elapsed reset " · " in "t in / " out "t out\n".
std::string answer_footer(std::chrono::steady_clock::duration elapsed, const models::LlmUsage& usage);

Awaitable<int> run_qna(chat::ChatRuntime state, std::string request, ModelConfig config, std::string working_dir,
                       std::string guard_mode);

}  // namespace pelunox::cli

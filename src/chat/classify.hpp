#pragma once
// Choosing the persona and mode of a turn that asked for "auto": a model is
// shown the recent chat, the new task and the persona menu, and its answer
// is resolved against the agent catalogue. At most two model calls, each
// with a time limit and abandoned when the turn is interrupted; one line on
// standard error per attempt ("[auto-classify] session ..."). Nothing stored.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/forward.hpp"
#include "core/async.hpp"
#include "llm/config.hpp"

namespace pelunox::chat {

// Time limit of one classification attempt.
inline constexpr std::chrono::milliseconds kClassifyAttemptLimit{20'000};

// The router instruction (its last line "Available agents:" and a line
// break) followed directly by the menu.
std::string routing_system_prompt(std::string_view menu);

struct Classification {
    std::string agent;
    std::string mode;
};

struct ClassifyOptions {
    // Abandons the attempt in progress and gives up when set.
    CancelToken interrupt;
    // A message left out of the recent chat besides `message_id` (the turn's
    // own user message, which the model already sees as the task); empty:
    // none.
    std::string leave_out;
    std::chrono::milliseconds attempt_limit = kClassifyAttemptLimit;
};

// The persona (name, mode) for the task, or nothing after two failed or
// unparseable attempts. `message_id` (the assistant message the turn fills)
// is left out of the recent chat.
boost::asio::awaitable<std::optional<Classification>> auto_classify(std::shared_ptr<app::AppState> app,
                                                                    std::string session_id, std::string message_id,
                                                                    std::string task, llm::LlmConfig config,
                                                                    ClassifyOptions options = {});

}  // namespace pelunox::chat

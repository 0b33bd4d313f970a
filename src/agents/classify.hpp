#pragma once
// The classification call of an auto-mode chat's first message: the router
// prompt (an instruction followed by the persona menu), the user message
// with the recent chat, one non-streamed model call per attempt (two at
// most, each with a time limit and abandoned when the turn is interrupted),
// and the persona the answer picks. Nothing stored.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/catalogue.hpp"
#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "llm/endpoint.hpp"
#include "models/message.hpp"

namespace pelunox::agents {

inline constexpr int kClassifyAttempts = 2;
// Time limit of one classification attempt.
inline constexpr std::chrono::milliseconds kClassifyAttemptLimit{20'000};

// The router instruction (its last line "Available agents:" and a line
// break) followed directly by the menu.
std::string classifier_system_prompt(std::string_view menu);

// "Recent chat:\n{history}\n\nNew task:\n{task}\n\nFirst message of chat:
// {yes|no}\n\nAgent name:". The history holds the last 8 stored messages
// without the one being answered and blank ones, each "User: " or
// "Assistant: " and its first 300 characters.
std::string classifier_user_message(const std::vector<models::Message>& messages, std::string_view answered_id,
                                    std::string_view task);

struct ClassifyLimits {
    // Abandons the attempt in progress and gives up when set.
    CancelToken interrupt;
    std::chrono::milliseconds attempt_limit = kClassifyAttemptLimit;
};

// Asks the model; logs each attempt under "[auto-classify]". Nothing when
// both attempts fail or give no persona, or when interrupted.
Awaitable<std::optional<Agent>> classify_request(llm::ModelEndpoint endpoint, std::string session_id,
                                                 std::vector<models::Message> messages, std::string answered_id,
                                                 std::string task, fs::path data_dir, ClassifyLimits limits = {});

}  // namespace pelunox::agents

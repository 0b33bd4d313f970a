#pragma once
// A message from a skill into a chat session (skill feedback, a skill to
// write): stored as a user message of the session, then either queued
// behind the session's running turn or answered by a turn started at once.
// The check of the session's state and the switch to "working" happen in
// one hold of the session store's lock, so two messages into one idle
// session start one turn and queue the other.

#include <string>
#include <vector>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "llm/config.hpp"

namespace pelunox::chat {

struct SkillMessage {
    std::string session_id;
    std::string text;
    // The user message's parts, stored as they are.
    std::vector<Json> parts;
    llm::LlmConfig llm;
    std::string mode = "build";
    // The command-policy word of the turn (what an ordinary chat message
    // gets); the shared guard judges its actions.
    std::string guard_policy;
};

struct SkillMessageOutcome {
    std::string message_id;
    // Waits behind the running turn.
    bool queued = false;
};

// Fails with "Session '<id>' not found" before anything is written.
Awaitable<Result<SkillMessageOutcome>> ingest_skill_message(ChatRuntime state, SkillMessage msg);

}  // namespace pelunox::chat

#pragma once
// The persona switch of an AUTO-mode turn: lists the personas, or makes the
// chosen one the turn's persona from the next step on, records it on the
// assistant message ("mode", "agent"), announces "message.updated" and a live
// "persona_switch" part. The native tool switch_persona and the code-action
// binding run the same core and answer the same texts.

#include <memory>
#include <optional>
#include <string>

#include "agent/forward.hpp"
#include "agent/run.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "services/forward.hpp"

namespace pelunox::agent::prompt {

struct PersonaSwitchContext {
    std::shared_ptr<services::TurnServices> services;
    std::string session_id;
    // The turn's assistant message.
    std::string message_id;
    // The agent running the turn (stamped on the part when it has none).
    std::string agent_name;
    // The run's persona slot; must not be null.
    std::shared_ptr<Locked<std::optional<AutoPersona>>> slot;
    // The turn runs in AUTO mode.
    bool auto_mode = false;
};

// Reads the string member "agent" of `args` (anything else counts as empty)
// and answers the observation text; never fails. Blocks briefly on the slot
// and session-store locks, one at a time.
std::string switch_persona_core(const Json& args, const PersonaSwitchContext& ctx);

}  // namespace pelunox::agent::prompt

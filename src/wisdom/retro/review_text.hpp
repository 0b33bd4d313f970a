#pragma once
// The texts of a retro review: the gate and distill prompts, the user
// messages that carry the conversation, and the readers of the two replies.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::wisdom::retro {

// One lesson of the distill reply.
struct DistilledEdit {
    std::string action;  // "create", "update", "delete"
    std::string kind;    // "rule", "skill"
    std::string intent;  // never blank
    std::optional<std::string> trigger;  // never empty when present
    std::optional<std::string> target;   // never empty when present
    std::string reason;
};

extern const std::string_view kRetroTrigger;
std::string gate_prompt();
std::string distill_prompt();
std::string gate_message(std::string_view overview, std::string_view conversation);
std::string distill_message(std::string_view overview, std::string_view conversation);

// "shouldRefine" of the JSON object from the first "{" to the last "}"; no
// when it is missing or not a boolean. Errors: "no JSON in gate response",
// or the JSON reader's text.
Result<bool> parse_gate(std::string_view reply);
// The valid edits of the reply's "edits" array, in order; empty on any
// failure.
std::vector<DistilledEdit> parse_edits(std::string_view reply);

}  // namespace pelunox::wisdom::retro

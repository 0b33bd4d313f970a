#pragma once
// What the designing model is told: the system prompt (node catalogue,
// office context, mode, current graph, correction note, answer contract),
// the office context itself, and the small helpers around a returned graph.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "workflow_assistant/handle.hpp"

namespace pelunox::workflow_assistant {

// The system prompt of one designing call. `current_workflow` is shown only
// in edit mode; `retry_note` is empty on the first attempt.
std::string assistant_system_prompt(std::string_view workspace_id, std::string_view office_context, bool edit,
                                    std::string_view current_workflow, std::string_view retry_note);

// The ids a graph may use: staff, rooms, channels with their interfaces and
// routines of the whole installation, and every published workflow. Each
// store is locked for its own listing only.
std::string assistant_office_context(const AssistantHandle& app, std::string_view workspace_id);

// An object gets "description" set (in place when it has one, else last);
// any other value, and none, comes back unchanged.
std::optional<Json> inject_description(std::optional<Json> workflow, std::string_view description);

// The reply when the model sent a graph but no words: Persian when the
// user's request holds an Arabic-script character, else English.
std::string fallback_assistant_reply(std::string_view user_request, const Json& workflow);

// The value as JSON text, pretty with `indent` spaces (or compact for -1);
// empty when it cannot be rendered (text that is not UTF-8).
std::string json_text(const Json& value, int indent);

}  // namespace pelunox::workflow_assistant

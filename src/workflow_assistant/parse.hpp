#pragma once
// Reading the designing model's answer: the JSON in it (fenced, in prose or
// bare), the human reply, the graph as sent and what is wrong with it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "workflow_assistant/handle.hpp"

namespace pelunox::workflow_assistant {

struct ParsedAssistantOutput {
    std::string reply;
    std::vector<std::string> errors;
    // The graph exactly as the model sent it; never a JSON null.
    std::optional<Json> workflow;
    // False exactly when no JSON was found in the answer.
    bool parsed = false;
};

// The first ``` block (label "json" dropped) whose content reads as JSON;
// an unclosed block is not read.
std::optional<Json> extract_fenced_json(std::string_view text);

// Never fails: an answer without JSON gives parsed false and one error; a
// graph is checked against the staff members and channels that exist.
ParsedAssistantOutput parse_assistant_output(const AssistantHandle& app, std::string_view answer);

}  // namespace pelunox::workflow_assistant

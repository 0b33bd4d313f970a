#pragma once
// The fixed texts of the workflow assistant (texts.cpp).

#include <string_view>

namespace pelunox::workflow_assistant::texts {

// The opening of every designing prompt, with the empty line after it.
extern const std::string_view kOpeningText;

// Every node kind the engine runs, with its fields, the answer's shape, an
// example and the rules of a valid graph.
extern const std::string_view kNodeCatalogue;

// The mode line's text when a new workflow is to be made.
extern const std::string_view kCreateModeText;

// The mode line's text when the open workflow is to be changed.
extern const std::string_view kEditModeText;

// How the model must answer; ends with the label of the workspace id.
extern const std::string_view kAnswerContract;

// The graph explainer's instructions.
extern const std::string_view kDescriberPrompt;

// The verifier's instructions.
extern const std::string_view kVerifierPrompt;

// The reply when a graph came without one: Persian and English, with
// {name} and {count} to fill in.
extern const std::string_view kFallbackReplyFa;

extern const std::string_view kFallbackReplyEn;

}  // namespace pelunox::workflow_assistant::texts

#pragma once
// One exchange of the workflow designer's chat: the model designs (or
// changes) a graph, a describer explains it and a verifier compares the
// explanation with the request; a rejected or unreadable answer goes back to
// the model with a correction note, three attempts at most. Nothing is
// stored.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "workflow_assistant/handle.hpp"
#include "workflow_assistant/model_call.hpp"

namespace pelunox::workflow_assistant {

struct AssistantMessage {
    // "assistant" for the assistant's own replies; anything else is the user.
    std::string role;
    std::string content;
};

// Messages of the chat sent to the model (the newest ones).
inline constexpr size_t kConversationWindow = 12;
inline constexpr unsigned kMaxAttempts = 3;
inline constexpr uint32_t kDesignTokens = 16000;

struct AssistantAnswer {
    unsigned status = 200;
    Json body;
};

// `workflow` is the graph open in the designer, if any.
Awaitable<AssistantAnswer> run_workflow_assistant(std::shared_ptr<const AssistantHandle> app, std::string workspace,
                                                  std::vector<AssistantMessage> messages, std::optional<Json> workflow,
                                                  Pause pause);
// The same over a handle built here from a root.
template <OtherThan<AssistantHandle> Root>
Awaitable<AssistantAnswer> run_workflow_assistant(const std::shared_ptr<Root>& root, std::string workspace,
                                                  std::vector<AssistantMessage> messages, std::optional<Json> workflow,
                                                  Pause pause)
{
    return run_workflow_assistant(share_handle<AssistantHandle>(root), std::move(workspace), std::move(messages),
                                  std::move(workflow), std::move(pause));
}

}  // namespace pelunox::workflow_assistant

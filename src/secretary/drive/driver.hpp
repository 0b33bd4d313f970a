#pragma once
// The page driver: the Secretary's model works an app's page towards a
// goal, one action per step, until it reports the goal done.
//
// Each step the model is shown the goal, the steps so far and the page as
// numbered-element text, and answers with one JSON object:
//   {"action": "click", "target": "12"}            element number or CSS selector
//   {"action": "type", "target": "5", "text": "…"} types into the element
//   {"action": "press", "key": "Enter"}            Enter, Tab, Escape, Backspace, arrows, or one character
//   {"action": "scroll", "direction": "down"}      up or down, by most of a screen
//   {"action": "navigate", "url": "https://…"}
//   {"action": "done", "note": "…"}                the goal is reached; the note is the answer
// A reply that is not such an object, or an action that fails, is written
// into the step history for the model to see, and costs its step.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "llm/messages.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::drive {

namespace asio = boost::asio;
using browser_automation::backend::CdpBackend;

// Run when the model reports the goal done: a text says what is still
// wrong (the loop goes on), none accepts the result.
using CompletionCheck = std::function<Awaitable<std::optional<std::string>>()>;

// The model call the driver makes each step.
using Generator = std::function<Awaitable<Result<std::string>>(std::vector<llm::ChatRequestMessage>)>;

// The driver's final note, or "the assistant ran out of steps (N) without
// finishing the task", or the error of the model.
Awaitable<Result<std::string>> drive_goal(std::string goal, SecretaryHandle state, std::shared_ptr<CdpBackend> browser,
                                          std::string company_id, std::string app_id, WebAppProfile web_app,
                                          size_t budget, std::optional<CompletionCheck> check = std::nullopt);

// The same with the model call given.
Awaitable<Result<std::string>> drive_goal_with(Generator generate, std::string goal,
                                               std::shared_ptr<CdpBackend> browser, WebAppProfile web_app,
                                               size_t budget, std::optional<CompletionCheck> check);

// One decoded reply of the model.
struct DriveAction {
    std::string action;
    std::string target;
    std::string text;
    std::string key;
    std::string direction;
    std::string url;
    std::string note;
};

// The action of a reply: the first JSON object in it (a fenced block or
// words around it are allowed); an error text when there is none.
Result<DriveAction> parse_drive_action(std::string_view reply);

// How much of the page text one step shows the model.
inline constexpr size_t kPageTextChars = 16000;

}  // namespace pelunox::secretary::drive

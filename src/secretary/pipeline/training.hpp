#pragma once
// Training: after the analysis has given an app its actions, the page
// driver walks the real app toward each action once, stopping before the
// irreversible last step, and its final note becomes the action's numbered
// recipe. The app's own HTTP calls are captured meanwhile and a short
// summary of them (addresses without their query strings) is appended for
// reference. Actions that the app's adapter skill already performs with an
// in-page script are not driven; inputs are only marked as monitored.
//
//   auto [trained, todos] = co_await pipeline::train(std::move(todos), state, app, "en", flag, session_id);
//
// The todo list is the run's: position 0 is the analysis, then one item per
// action, then one per input, in the app's order; later items are left
// alone, and positions beyond the end are skipped.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/awaitable.hpp"
#include "models/todo.hpp"
#include "secretary/core/records.hpp"
#include "secretary/pipeline/session/runtime.hpp"
#include "skills/skill.hpp"

namespace pelunox::secretary::pipeline {

namespace asio = boost::asio;

// The most page-driver steps spent on one action.
inline constexpr size_t kTrainingSteps = 32;

struct Trained {
    WebApp app;                      // the app with its newly learned recipes
    std::vector<models::Todo> todos;  // the list as training left it
};

// Trains every action of `app` in its pooled background browser. Never
// fails: a missing browser or page skips the training with a message, a
// failed action is reported and the next one is trained, and a set abort
// flag before an action cancels every open todo and returns at once. After
// each learned action only that action's recipe is written to the stored
// app (SecretaryManager::update_webapp), so whatever another writer changed
// meanwhile stays. Without a session nothing is published or posted, but
// recipes are still learned and saved.
Awaitable<Trained> train(std::vector<models::Todo> todos, SecretaryRuntime state, WebApp app, std::string language,
                         chat::CancelFlag abort, std::optional<std::string> session_id);

// The interfaces of the skill's web adapter that have an in-page script
// ("adapter" present and not empty); empty without a skill or adapter.
std::set<std::string> covered_interfaces(const std::optional<skills::Skill>& skill);

// The driver's goal for learning one action of the app.
std::string training_goal(const WebApp& app, const WebAppAction& action);

// The inputs' labels (title, else id) joined as the language writes a list:
// "، " for "fa", "、" for "zh", ", " otherwise (the tag compared exactly).
std::string join_input_labels(const std::vector<WebAppInput>& inputs, std::string_view language);

}  // namespace pelunox::secretary::pipeline

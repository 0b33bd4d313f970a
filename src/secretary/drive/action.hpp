#pragma once
// Running one trained action of an app. With the app's network replay on
// and a call learned for the action, the call is made again from inside the
// signed-in page; otherwise the page driver works the action's recipe and
// goal while the page's calls are recorded, and the call learned from them
// is kept on the action for the next run. Starting the run opens the app's
// office quiet window.

#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::drive {

inline constexpr size_t kActionBudget = 32;

// `args` is a JSON object of argument values (strings, or values written as
// JSON). A replay ends with "done via network replay ({method} {url
// template})".
Awaitable<Result<std::string>> drive_action(SecretaryHandle state, WebApp app, WebAppAction action, Json args);

}  // namespace pelunox::secretary::drive

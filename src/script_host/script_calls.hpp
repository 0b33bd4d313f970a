#pragma once
// The script tasks a host run makes for its server: handing one request to
// the script's `__pnDispatch` and one OAuth redirect to its
// `__pnCompleteCallback`.

#include <string>
#include <utility>

#include "core/awaitable.hpp"
#include "jsengine/context.hpp"

namespace pelunox::script_host {

// (status, body) of one request: the script's shaped answer, or 500 with
// "dispatch failed: {description}". Never fails.
Awaitable<std::pair<int, std::string>> call_dispatch(jsengine::Context& context, std::string method, std::string path,
                                                     std::string query, std::string body);

// Calls `__pnCompleteCallback(state, value)` when the script has one and
// waits for its promise; every failure is ignored.
Awaitable<void> call_complete(jsengine::Context& context, std::string state, std::string value);

}  // namespace pelunox::script_host

#pragma once
// The element picker from the host's side: starting pick mode in the engine's
// page and watching it until the user has chosen an element or left pick
// mode; the outcome reaches the UI as the window event
// "browser://element-picked".

#include <memory>

#include "browser_agent/adapter/webview_host.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::browser_agent::adapter {

inline constexpr const char* kElementPickedEvent = "browser://element-picked";

// Starts pick mode and leaves a polling task on the current executor.
Awaitable<Result<void>> start_element_pick(std::shared_ptr<Webview> webview, std::shared_ptr<AppHandle> app);
// The polling task: every 300 ms asks "pick_result", at most 600 times.
Awaitable<void> watch_element_pick(std::shared_ptr<Webview> webview, std::shared_ptr<AppHandle> app);

// The desktop commands: the same on the engine webview of the process, run
// on the picker's own event loop (blocking the calling thread, which must not
// be the UI thread, until the page has answered).
Result<void> start_engine_pick();
Result<void> stop_engine_pick();

}  // namespace pelunox::browser_agent::adapter

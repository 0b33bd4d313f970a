#pragma once
// What every HTTP handler receives: the chat runtime (the application state,
// the running turns, questions, guard and chat queue), and the company a
// request acts for.

#include <memory>
#include <string>

#include "api/http.hpp"
#include "chat/delegates.hpp"
#include "chat/runtime.hpp"
#include "core/awaitable.hpp"

namespace pelunox::api {

// The chat runtime as the handlers hold it; it adds nothing of its own, so
// it passes to the chat use cases as it is.
struct ApiState : chat::ChatRuntime {
    // `ex` runs the turn registry's asynchronous lock.
    static ApiState create(std::shared_ptr<app::AppState> app, Executor ex);
};

// What turns delegate through: staff members' guards, the staff runner, the
// subagent runner and the team-room group runner (create installs them).
std::shared_ptr<const chat::TurnDelegates> turn_delegates();

// The company a request acts for: the x-company-id header when it names an
// existing company (trimmed), else "default".
std::string request_company(const ApiState& state, const Headers& headers);

}  // namespace pelunox::api

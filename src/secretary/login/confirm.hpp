#pragma once
// Verify login: after a hand sign-in the Secretary checks in the app's own
// pooled browser whether the page shows a signed-in session. Signed in, the
// app is connected (finish_connect); still logged out, it goes back to
// "logging_in" with a note to finish the sign-in in the window.
//
// The check runs under a 90 s limit and names the step it is in, so that a
// time-out can say where the browser stopped answering; the connection that
// follows a positive check runs to its end outside the limit. The check
// holds the app's claim until it (and the connection) ends.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::login {

inline constexpr std::chrono::seconds kConfirmLimit{90};

// The step the check is in: "starting verification", "opening the app
// browser", "loading the app home page", "checking the signed-in state".
using ProgressCell = std::shared_ptr<Locked<std::string>>;

// {"status": "connected", "session_id", "workspace_id"} (null ids when no
// pipeline started), {"status": "logging_in"}, or an error text: the claim
// refused, an unknown app, the browser's or the navigation's error, or
// "verification timed out (90s) while {step} — the browser did not answer.
// Try again, or use Start over to redo the login."
Awaitable<Result<Json>> confirm_login(std::optional<std::string> language, SecretaryRuntime state, std::string company,
                                      std::string app_id);

// The same with the check's limit given: the check times out when `limit`
// ends first (limit_after(kConfirmLimit) above).
Awaitable<Result<Json>> confirm_login(std::optional<std::string> language, SecretaryRuntime state, std::string company,
                                      std::string app_id, Awaitable<void> limit);

// The same without the time limit, writing its steps into `progress`.
Awaitable<Result<Json>> confirm_login_inner(std::optional<std::string> language, SecretaryRuntime state,
                                            std::string company, std::string app_id, ProgressCell progress);

}  // namespace pelunox::secretary::login

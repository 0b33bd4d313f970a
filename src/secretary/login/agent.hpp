#pragma once
// The agent sign-in of a protected web app: the Secretary's model drives the
// app's login page in a browser window while the user follows in a login
// chat session of the Secretary workspace.
//
// start_login_agent answers the HTTP request: the app is claimed, the model
// must answer a pre-flight, the app becomes "logging_in" and the chat
// session is opened; the sign-in itself runs as a detached task that opens
// the browser, prepares the page, hands it to the page driver and completes
// the connection. The task holds the claim until it has written its final
// status; when a restart or a cancel took the claim over it stops at its
// next step, writes nothing more and never connects the app.

#include <chrono>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/login/messages.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::login {

// How long the login browser may take to open.
inline constexpr std::chrono::seconds kLoginBrowserLimit{75};
// How long the screenshot of the signing-in step may take.
inline constexpr std::chrono::seconds kSnapshotLimit{4};

// {"status": "logging_in", "via": "agent", "session_id", "workspace_id"}, or
// the reason the sign-in cannot start (unknown app, a flow already running,
// the model's pre-flight).
Awaitable<Result<Json>> start_login_agent(SecretaryRuntime state, std::string company, std::string app_id,
                                          std::optional<std::string> language);

}  // namespace pelunox::secretary::login

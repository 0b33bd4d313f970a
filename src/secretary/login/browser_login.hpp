#pragma once
// What the browser login endpoints run: starting a sign-in (or connecting a
// public app), starting it over from a clean profile, and entering the
// verification code the user received. Each answers a JSON object or the
// text for the user, and runs to its end inside the request.
//
// A sign-in is done by hand in a visible window when the app's login mode
// is "user" and the manager serves the desktop app; every other protected
// app is signed in by the sign-in agent (agent.hpp).

#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::login {

// A public app is connected at once (connect_public); otherwise the hand
// sign-in's {"status": "logging_in"} or the agent's {"status":
// "logging_in", "via": "agent", "session_id", "workspace_id"}.
Awaitable<Result<Json>> start_login(SecretaryRuntime runtime, std::optional<std::string> language, std::string company,
                                    std::string app_id);

// Frees the app's claim, closes its browser and deletes its browser
// profile (cookies and site storage), then signs in by hand or through the
// agent as start_login does; a public app too, since a restart asks for a
// sign-in.
Awaitable<Result<Json>> restart_login(SecretaryRuntime runtime, std::optional<std::string> language,
                                      std::string company, std::string app_id);

// Types the code into the sign-in page the app's pooled browser shows,
// submits it and waits for the sign-in to show: up to 25 probes 1 s apart,
// the model asked when a probe sees a session and at every fifth. Signed in:
// connected_answer after finish_connect. Not: the app is left "error" with
// the fill's report, and {"status": "error"}. Holds the app's claim.
Awaitable<Result<Json>> submit_code(SecretaryRuntime runtime, std::optional<std::string> language, std::string company,
                                    std::string app_id, std::string code);

}  // namespace pelunox::secretary::login

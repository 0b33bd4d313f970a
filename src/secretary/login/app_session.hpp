#pragma once
// An app's sign-in state acted on from outside a sign-in: abandoning a
// sign-in in progress, judging a connected app anew, and signing an app
// out. Each reads the app first and fails with the "unknown web app" text
// when the company no longer holds it; every status write changes only the
// fields named here, so what another task saved meanwhile stays.

#include <memory>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::login {

// Abandons the app's sign-in: frees its claim, and while the app is
// "logging_in" or "awaiting_code" stops the agent's sign-in session (its
// cancel flag, its open questions, state "idle" with "session.idle"). The
// app's browser is closed and the app left "none" with the cancelled text
// in the request's language; "secretary.updated" tells the user interface.
Awaitable<Result<void>> cancel_login(const SecretaryRuntime& runtime, std::optional<std::string> language,
                                     std::string company, std::string app_id);

// Re-verifies a connected app and stores the verdict, "connected" or
// "disconnected"; another status is answered as it is, nothing probed. A
// network app asks its skill's "self" endpoint; any other app is loaded in
// its pooled browser and probed (a public app only has to answer the
// probe). Fails, leaving the app as it was, when no browser can be had.
Awaitable<Result<std::string>> check(SharedSecretary state, std::string company, std::string app_id);

// Signs the app out: its channel goes (with its live session for a network
// app), its browser is closed, and the record reads "none" with no channel
// and no error. The profile folder, stored credentials and skill stay, so
// the app can be signed in again.
Awaitable<Result<void>> logout(SharedSecretary state, std::string company, std::string app_id);

}  // namespace pelunox::secretary::login

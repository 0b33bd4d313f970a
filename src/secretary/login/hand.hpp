#pragma once
// The hand sign-in: the Secretary opens the app's entry page in a visible
// window of its pooled browser and the user signs in there, then presses
// Verify login (confirm.hpp) or types the code the app sent.
//
// hand_login claims the app while the window opens (one browser per
// profile), marks it "logging_in", closes whatever browser the pool holds
// for it and opens the window within 75 s. A window that fails or times out
// leaves the app "error" with the failure text. Without a display (neither
// DISPLAY nor WAYLAND_DISPLAY) it fails at once with the window time-out
// text.

#include <chrono>
#include <optional>
#include <string>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::login {

inline constexpr std::chrono::seconds kLoginWindowLimit{75};

// The login endpoint's start, or the restart's (after the restart has freed
// the claim, closed the browser and deleted the profile).
enum class HandStart { Start, Restart };

// {"status": "logging_in"}, or the failure text (also stored on the app).
Awaitable<Result<Json>> hand_login(SecretaryRuntime state, std::string company, std::string app_id,
                                   std::optional<std::string> language, HandStart how);

// The timed steps: the app's pooled browser with a window, sent to `url`.
// start_login only logs a navigation failure ("secretary: entry page for {}
// opened without a confirmed load: {}"); restart_login fails with it.
Awaitable<Result<void>> start_login(SecretaryHandle app, std::string company, std::string app_id, std::string url);
Awaitable<Result<void>> restart_login(SecretaryHandle app, std::string company, std::string app_id, std::string url);

// A visible window can open here: DISPLAY or WAYLAND_DISPLAY is set.
bool display_available();

}  // namespace pelunox::secretary::login

#pragma once
// Whether a watched app is still signed in: a cheap page probe in every
// watcher cycle, a recovery that reloads the home page after two login-form
// sightings, and a model acting as session judge before an app is given up.
// Marking an app signed out lives here too.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/watch/cycle.hpp"

namespace pelunox::secretary {

namespace daemon {

using browser_automation::backend::CdpBackend;

enum class HomeVerdict : std::uint8_t { SignedIn = 0, LoginForm = 1, Inconclusive = 2 };

// One probe of the page; never fails (failures are Inconclusive).
Awaitable<HomeVerdict> classify_home_check(std::shared_ptr<CdpBackend> browser);

// The recovery's probing: up to 15 probes 1 s apart; SignedIn at the first
// signed-in probe, LoginForm at the third login-form one, else Inconclusive.
// The pauses (this one, and the 0.8 s between the judge's snapshot retries)
// are waited as the application's manager says (see
// SecretaryManager::sign_in_pause).
Awaitable<HomeVerdict> wait_home_verdict(SecretaryHandle state, std::shared_ptr<CdpBackend> browser);

enum class SignInWatch : std::uint8_t { GoOn, SignedOut };

// The sign-in watch of one watcher cycle. Keeps the watcher's login strikes
// and, when it navigates, its navigation counters. SignedOut means the app
// has been marked signed out and the watcher must end.
Awaitable<SignInWatch> watch_sign_in(SharedSecretary state, std::shared_ptr<CdpBackend> browser, WatcherState& watcher);

// Marks a connected app signed out: its record, its channel, the
// "secretary.logged_out" event and one notice to the user on another app.
// Does nothing for an app that is missing or not connected. The app's
// channel is kept, disabled, so that the next sign-in finds its routing and
// lists again. The event and the notice go out from tasks spawned on `ex`.
void mark_logged_out(Executor ex, const SharedSecretary& state, std::string_view company, std::string_view app_id);

}  // namespace daemon

namespace drive {

using browser_automation::backend::CdpBackend;

// The session judge's answer as the model gives it.
struct SignedInJudge {
    bool signed_in = false;
    std::string evidence;
};

// The model's judgement of the page: true when signed in, false when signed
// out, or an error text. A page whose snapshot stays empty is an error, not
// a signed-out page: an empty reading proves nothing about the session.
Awaitable<Result<bool>> llm_page_signed_in(SecretaryHandle state, std::shared_ptr<CdpBackend> browser);

}  // namespace drive

}  // namespace pelunox::secretary

#pragma once
// The page driver's sign-in flows: the pre-flight that checks the
// Secretary's model answers before a browser opens, the signed-in judgement
// (a page probe that can only say "logged out", then a model that reads the
// page), and drive_login, which works an app's login page with the model
// until the app is signed in.
//
// drive_login runs in rounds. Each round first asks whether the page is
// signed in (done), then whether it shows the code step: a code read from
// the paired phone, or else asked of the user in the login chat, is filled
// and submitted by the program. Otherwise the model works the page for a few
// steps (drive_goal_with), each step a progress note; the program refills
// the Secretary's number or the stored credentials when the page shows
// their form, and hands the model the fill notes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "llm/messages.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "secretary/login/messages.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::drive {

using browser_automation::backend::CdpBackend;

// ---- the pre-flight ----

// The default of the state's login_timings.preflight_limit.
inline constexpr std::chrono::milliseconds kPreflightLimit = LoginTimings{}.preflight_limit;
inline constexpr std::string_view kModelUnavailable =
    "the assistant service is temporarily unavailable — please try again later";

// One short model call ("Reply with the single word: ok") within the state's
// pre-flight limit (45 s); any answer passes. A time-out, a retryable or unavailable-service error gives
// kModelUnavailable; another model error its message.
Awaitable<Result<void>> llm_preflight(SecretaryHandle state);

// ---- the signed-in judgement ----

struct SignedInJudge {
    bool signed_in = false;
    std::string evidence;
};

// The model's answer without its code fences, read as a judge object
// ("signedIn" false, "evidence" empty when missing); nothing when it is not
// a JSON object.
std::optional<SignedInJudge> parse_signed_in_judge(std::string_view answer);

// The judge's system message and the user message with the page snapshot
// (cut to 16000 characters).
std::string signed_in_judge_system();
std::vector<llm::ChatRequestMessage> signed_in_judge_messages(std::string_view snapshot);

// One of "passwordish", "phoneish", "otpish", "otpBoxes", "qrish" is true in
// the probe's answer: a login form is on screen.
bool probe_shows_login(const Json& probe);

// The page's snapshot, taken again every 800 ms while it is empty (7 at
// most); nothing when it stays empty or cannot be taken.
Awaitable<std::optional<std::string>> settled_snapshot(std::shared_ptr<CdpBackend> browser);

// The model's verdict on a snapshot; false on any failure.
Awaitable<bool> judge_signed_in(SecretaryHandle state, std::string snapshot);

// Whether the page shows a signed-in session: the probe's login signals say
// no at once; otherwise the settled snapshot is judged by the model. Never
// fails: a failing step counts as "no".
Awaitable<bool> page_signed_in(SecretaryHandle state, std::shared_ptr<CdpBackend> browser);

// ---- the sign-in driver ----

// True when the flow must stop at once: its claim was taken over or the
// sign-in was cancelled.
using StopCheck = std::function<bool()>;

struct LoginDriveArgs {
    std::shared_ptr<CdpBackend> browser;
    WebApp app;
    WebAppProfile profile;
    login::LoginMsg msg = login::LoginMsg::make("en");
    std::string session_id;
    // The empty assistant message the driver's questions are written into.
    std::string assistant_id;
    // What the page preparation saw and did.
    std::string summary;
    StopCheck stopped = [] { return false; };
};

// Rounds of the driver, and model steps per round.
inline constexpr size_t kLoginRounds = 12;
inline constexpr size_t kStepsPerRound = 4;

// Success once the app is signed in, else the reason it is not: the model's
// error, a dismissed code question, the rounds used up, or "the login was
// cancelled." when `stopped` says so.
Awaitable<Result<void>> drive_login(SecretaryRuntime state, LoginDriveArgs args);

}  // namespace pelunox::secretary::drive

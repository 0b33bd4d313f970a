#pragma once
// Taking things away from a company's Secretary: a whole web app with all
// that was made for it, or one monitored input or one trained action of an
// app, after which the app's skill is generated again.
//
// remove_app, in order: a verification wait of the app is dropped; its
// pipeline session is stopped (its turn asked to stop, its questions
// dismissed, the session marked idle and announced, its map entries gone);
// its channel, the channel's realtime session and every chat session of the
// channel go ("session.removed" for each); its pooled browser is closed;
// its stored password is emptied; its record leaves the configuration; the
// company's own skill "webapp-<app>" is stopped and deleted; its memories
// (tagged "secretary" and the app id) are forgotten; and its browser
// profile is deleted in the background once the browser has let go of it.
//
// A learning or improvement run of the app holds its claim while it runs.
// remove_app asks that run to stop and waits for it to let go before it
// changes anything (else the run would write the skill folder and record
// again behind the removal); a run that does not end in time refuses the
// removal. remove_app_input and remove_app_action refuse while a run holds
// the claim, since the run rewrites the lists they edit.

#include <chrono>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "secretary/pipeline/session/runtime.hpp"

namespace pelunox::secretary::login {

// The entries that can never be removed, with their refusals.
inline constexpr std::string_view kManagerInput = "manager.chat";
inline constexpr std::string_view kManagerAction = "message_manager";
inline constexpr std::string_view kManagerInputRefusal =
    "the manager input cannot be removed \u2014 it is how the boss's messages are recognized";
inline constexpr std::string_view kManagerActionRefusal =
    "the manager interaction cannot be removed \u2014 it is how the boss reaches this office";

// The refusal of a removal while a learning or improvement run of the app
// did not end in time.
inline constexpr std::string_view kRunStillStopping =
    "the Secretary's run on this app did not stop in time \u2014 try removing the app again in a moment";

// How long remove_app waits for a running learning or improvement run of
// the app to end after asking it to stop.
inline constexpr std::chrono::milliseconds kRunStopPatience = std::chrono::seconds(30);

// Removes the app from the company (blank: "default"). The only errors
// come before anything is removed: "unknown web app '<id>' in this company
// — add it first (POST /api/secretary/apps)" and kRunStillStopping.
Awaitable<Result<void>> remove_app(SecretaryRuntime state, std::string company, std::string app_id,
                                   std::chrono::milliseconds run_patience = kRunStopPatience);

// Removes every input of the app whose id is `input_id` (byte for byte),
// saves the app, refreshes its channel's capabilities and generates its
// skill again (a failure of that is logged, not returned). Answers
// {"ok": true, "inputs": inputs left}. Errors, nothing written: the manager
// input's refusal, the unknown app, "app '<id>' has no input named
// '<input>'", pipeline::run::kRunBusy.
Awaitable<Result<Json>> remove_app_input(SecretaryRuntime state, std::string company, std::string app_id,
                                         std::string input_id);

// The same for the actions named `action_name`: {"ok": true, "actions":
// actions left}; "app '<id>' has no interaction named '<name>'".
Awaitable<Result<Json>> remove_app_action(SecretaryRuntime state, std::string company, std::string app_id,
                                          std::string action_name);

}  // namespace pelunox::secretary::login

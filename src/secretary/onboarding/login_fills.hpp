#pragma once
// Putting the Secretary's phone number, a stored username and password or a
// verification code into a login page, and the notes for the model made
// from what a fill reports.
//
// A fill never types: it writes through the element prototype's native
// value setter, fires the events page frameworks listen to and reads the
// value back to report whether it stuck. Each fill is one evaluation.
//
// The phone number and the credentials are typed only into a page of the
// app's own origin: `own` lists the addresses whose origins count as the
// app's (its URL, and the allowed origins of its adapter skill when it has
// one). On any other page nothing is written and the report carries
// {"refused": true, "origin": <the page's origin>}, for which the status
// helpers give a note that is not settled.
//
// Reports are the compact JSON rendering of the script's answer: a quoted
// word for the code fill, a JSON text rendered once more as a JSON string
// for the phone and credentials fills (read them with parse_fill_report),
// or a plain error sentence when the evaluation failed ("phone fill failed:
// ...", "credentials fill failed: ...", "code fill failed: ...").

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"

namespace pelunox::secretary::cdp_login {

using browser_automation::backend::CdpBackend;

// Phone fill report (13 keys): "phone", "filled", "already", "verified",
// "current", "empty", "how", "field", "country", "countryCurrent",
// "countryMatched", "countryMenu", "countryClicked".
Awaitable<std::string> login_fill_phone(std::shared_ptr<CdpBackend> browser, std::string phone,
                                        std::vector<std::string> own);

// Credentials fill report (11 keys): "user", "pass", "userFilled",
// "passFilled", "userAlready", "passAlready", "userVerified",
// "passVerified", "userCurrent", "passHasValue", "userField". The password
// is never part of it.
Awaitable<std::string> login_fill_credentials(std::shared_ptr<CdpBackend> browser, std::string username,
                                              std::string password, std::vector<std::string> own);

// One code fill: "\"filled-single\"", "\"fill-rejected:<label>\"",
// "\"filled-boxes:<n>\"", "\"disabled-waiting:<label>\"" or
// "\"no-code-input\"". Only ASCII digits of the code are kept.
Awaitable<std::string> code_fill_once(std::shared_ptr<CdpBackend> browser, std::string code);

// Fills the code, re-filling every 2 s while the box is disabled (at most 45
// more times), then submits the step when the code went in (a single field
// that took it, or the digit boxes). A rejected fill, a page without a code
// input or a failed evaluation submits nothing. The fill's report, or after
// the last wait the first report followed by " (still disabled after ~90s —
// the voice-call/timer wait did not finish)".
Awaitable<std::string> login_fill_and_submit_code(std::shared_ptr<CdpBackend> browser, std::string code);

// Submits the page's current step without an arbitrary click: a visible
// button reading continue/next/verify/send (or their Persian words), else
// an explicit submit button, else the form of the field just filled
// (requestSubmit), else Enter in that field. "submitted",
// "submitted-form", "entered", "no-submit", or the evaluation's error.
Awaitable<std::string> submit_login_step(std::shared_ptr<CdpBackend> browser);

// Whether the report says the code box is still disabled.
bool code_fill_needs_wait(std::string_view report);

// The report as JSON: parsed, and parsed once more when that gives a text;
// null when it does not read.
Json parse_fill_report(std::string_view report);

// A note for the model; `settled` means the field (or form) already holds
// the wanted values and must not be filled again.
struct FillNote {
    std::string note;
    bool settled = false;

    bool operator==(const FillNote&) const = default;
};

// The note of a phone fill; nothing when no phone field was found or the
// report does not read.
std::optional<FillNote> phone_fill_status(std::string_view report);

// The note of a credentials fill; nothing when neither field was found or
// the report does not read.
std::optional<FillNote> credentials_fill_status(std::string_view report);

}  // namespace pelunox::secretary::cdp_login

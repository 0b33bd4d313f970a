#pragma once
// The in-page script bodies of the sign-in flows, as text constants. Each
// begins with the same prelude (`vis`, `fld`, `low`, `setv`) and is wrapped
// by call_js0, call_js or call_js2 (cdp_login.hpp) before it is evaluated.
// Fields are found by attributes, labels and layout, never by the selectors
// of one particular app, in English and Persian wording.

#include <string_view>

namespace pelunox::secretary::cdp_login::scripts {

// v = the phone number: writes the subscriber field, splitting off a dial
// prefix that the page's country menu lists; answers the 13-key report.
extern const std::string_view kPhoneFill;
// u, p = username, password: answers the 11-key report (never the password).
extern const std::string_view kCredentialsFill;
// v = the code: "filled-single", "fill-rejected:<label>", "filled-boxes:<n>",
// "disabled-waiting:<label>" or "no-code-input". Remembers the field it
// wrote in window.__pnCodeField for the submit step.
extern const std::string_view kCodeFill;
// Submits the current step without clicking an arbitrary control: an
// advance button, else an explicit submit button, else the form of the
// code field (requestSubmit), else Enter in that field. Answers
// "submitted", "submitted-form", "entered" or "no-submit".
extern const std::string_view kSubmitStep;
// v = "password" or "phone": clicks the control that switches a QR-code
// login to that kind of login; answers its label (60 characters) or null.
extern const std::string_view kLoginSwitch;

}  // namespace pelunox::secretary::cdp_login::scripts

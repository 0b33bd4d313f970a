#pragma once
// Page scripts of the sign-in flows: how a script body is wrapped with its
// arguments and evaluated, how its JSON answer is read, and the two probes
// that tell what a login page shows (the signed-in probe and the code-step
// probe). The fills built on them are in login_fills.hpp.
//
// A script body begins with the visibility prelude and ends in a `return`;
// it is never evaluated alone but wrapped into a function that calls itself
// at once, its arguments embedded as JSON string literals, so no argument
// text can change what the script does.

#include <memory>
#include <string>
#include <string_view>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::secretary::cdp_login {

using browser_automation::backend::CdpBackend;

// The signed-in probe: one evaluation that answers, as a JSON text, the 15
// signals "loggedIn", "chatLike", "chatRows", "composer", "loginForm",
// "loginUrl", "contentish", "passwordish", "phoneish", "otpish",
// "numericEntry", "otpBoxes", "qrish", "advanceBtn", "url" (in this order).
// A sign-in form blocks every weak signal; only three or more chat rows
// override it. Every caller evaluates this same text through call_js0.
extern const std::string_view SIGNED_IN_PROBE;

// The code-step probe: {"showsCode", "codeWaiting"} as a JSON text.
extern const std::string_view CODE_STEP_PROBE;

// The argument as a JSON string literal: quotes, backslashes and control
// characters escaped, everything else left as UTF-8; "\"\"" for text that
// cannot be encoded (invalid UTF-8).
std::string js_string(std::string_view text);

// "(function(){ body })()".
std::string call_js0(std::string_view body);
// "(function(v){ body })(JSON(v))".
std::string call_js(std::string_view body, std::string_view v);
// "(function(u,p){ body })(JSON(u),JSON(p))".
std::string call_js2(std::string_view body, std::string_view u, std::string_view p);

// Evaluates the expression in the page. An evaluation error comes back
// unchanged; a text is parsed as JSON ("page returned invalid JSON: ..."
// when it does not read); any other value is returned as it is.
Awaitable<Result<Json>> eval_json(std::shared_ptr<CdpBackend> browser, std::string script);

// The signed-in probe's answer object, or the evaluation's error.
Awaitable<Result<Json>> home_check_json(std::shared_ptr<CdpBackend> browser);

// Whether the page shows a verification-code step; every failure (the
// evaluation, the answer, a missing key) reads as false.
Awaitable<bool> login_page_shows_code(std::shared_ptr<CdpBackend> browser);

}  // namespace pelunox::secretary::cdp_login

#pragma once
// Getting an app's login page as far as the program can before the model
// takes over: wait briefly for a login form or content, switch a QR-code
// login to a phone or password login, and fill the Secretary's number or
// the stored username and password. The summary it gives (the notes joined
// with "; ") is posted to the user and starts the page driver off.

#include <memory>
#include <string>
#include <vector>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"
#include "secretary/login/messages.hpp"

namespace pelunox::secretary::cdp_login {

using browser_automation::backend::CdpBackend;

// The addresses whose origins count as the app's own, where its stored
// number and password may be typed: the app's URL, then the allowed origins
// of its adapter skill when it has one.
std::vector<std::string> own_origins(const SecretaryHandle& state, const WebApp& app);

// The stored password of a credentials app: the secret named after
// "secret:" in `password_ref`; empty for any other reference or a name the
// store does not hold.
std::string stored_password(const SecretaryHandle& state, const WebApp& app);

// The page summary, or why the page cannot be prepared: an otp app without
// the Secretary's mobile number, a credentials app without a username (both
// tested before the page is touched). A failing probe, switch or fill only
// changes the notes.
Awaitable<Result<std::string>> prepare_login_page(SecretaryHandle state, std::shared_ptr<CdpBackend> browser,
                                                  WebApp app, login::LoginMsg msg);

}  // namespace pelunox::secretary::cdp_login

#pragma once
// Page scripts of the sign-in flows and the watchers that answer with a
// JSON text.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "browser-automation/src/backend/cdp_backend.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::secretary::cdp_login {

// Evaluates the script in the page and parses the text it returns as JSON.
// Fails when the evaluation fails, the value is not a text or the text is
// not JSON.
boost::asio::awaitable<Result<Json>> eval_json(std::shared_ptr<browser_automation::backend::CdpBackend> browser,
                                               std::string script);

}  // namespace pelunox::secretary::cdp_login

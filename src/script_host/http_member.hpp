#pragma once
// `pnp.http(url, init)`: one outgoing HTTP request of a script, answered
// with compact JSON text ("ok", "status", "headers", then "text" or "b64";
// or "ok" false and "error"). Every failure is inside the answer.

#include <memory>
#include <string>

#include "core/awaitable.hpp"
#include "http/client.hpp"

namespace pelunox::script_host {

// The answer text of one request. `shared` serves every request that keeps
// certificate checks; an insecure one gets a client of its own.
Awaitable<std::string> http_request(std::shared_ptr<http::Client> shared, std::string url, std::string init);

// The error answer {"ok":false,"error":message} shared by the members.
std::string error_answer(const std::string& message);

}  // namespace pelunox::script_host

#pragma once
// `pn.__http(url, options)`: one HTTP request of an endpoint script, fenced
// to the skill's allowed origins, answered with compact JSON text: "ok",
// "status", "headers", then "text" (JSON and text content types) or "b64"
// and "bytes"; or "ok" false and "error". Every failure is inside the
// answer. A redirect is followed only to an allowed origin; otherwise the
// 3xx answer goes back to the script.

#include <string>
#include <vector>

#include "core/awaitable.hpp"

namespace pelunox::skills::server {

Awaitable<std::string> pn_http(std::vector<std::string> allowed_origins, std::string url, std::string options);

// {"ok":false,"error":message}, compact.
std::string failure_answer(const std::string& message);

}  // namespace pelunox::skills::server

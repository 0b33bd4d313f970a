#pragma once
// The failure answer of the endpoints that report success with "ok":
// {"ok": false, "error": message}, "ok" first.

#include <string_view>

#include "api/http.hpp"

namespace pelunox::api {

inline Response failure_reply(unsigned status, std::string_view message)
{
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = message;
    return json_response(status, out);
}

// The same for a failure, with the status of its kind.
inline Response failure_reply(const Error& error)
{
    return failure_reply(http_status(error.kind()), error.to_string());
}

}  // namespace pelunox::api

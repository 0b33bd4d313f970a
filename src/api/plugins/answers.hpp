#pragma once
// The answer shape of the plugin and plugin-host endpoints: a JSON object
// whose first key is "ok"; failures answer with failure_reply.

#include <string_view>

#include "api/failure_reply.hpp"
#include "api/http.hpp"

namespace pelunox::api::plugins {

// {"ok": true, ...members} with status 200.
inline Response ok_answer(Json members = Json::object())
{
    Json body = Json::object();
    body["ok"] = true;
    for (auto& [k, v] : members.items())
        body[k] = v;
    return json_response(200, body);
}

}  // namespace pelunox::api::plugins

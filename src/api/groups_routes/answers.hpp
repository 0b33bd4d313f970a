#pragma once
// What the team-room endpoints share: the room lookup answer, the refusal
// of a failed store call (a refusal the store makes on its own rules is the
// caller's 400, any other failure a 500), and the author of a change.

#include <initializer_list>
#include <string>
#include <string_view>

#include "api/failure_reply.hpp"
#include "core/error.hpp"

namespace pelunox::api::groups_routes {

// 404 {"ok": false, "error": "group not found"}.
inline Response group_not_found() { return failure_reply(404, "group not found"); }

// 400 when the error's message begins with one of `refusals`, else 500.
inline Response store_failure(const Error& error, std::initializer_list<std::string_view> refusals)
{
    const std::string& message = error.message();
    for (std::string_view r : refusals)
        if (message.starts_with(r))
            return failure_reply(400, message);
    return failure_reply(500, message);
}

// The body's `by`, or "admin" when empty.
inline std::string author_of(const std::string& by) { return by.empty() ? std::string("admin") : by; }

}  // namespace pelunox::api::groups_routes

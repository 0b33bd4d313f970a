#pragma once
// One conversation: the record the session list shows and the session store
// keeps at the head of each session file.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::models {

// Whether a turn of the session runs. Stored and sent as "idle" or
// "working"; any other stored text reads as idle, as every check of the
// state has always treated it.
enum class SessionState { Idle, Working };

std::string_view to_string(SessionState state);
SessionState session_state_from(std::string_view text);

struct Session {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    uint64_t message_count = 0;
    SessionState state = SessionState::Idle;
    std::string workspace_id;  // read also as "project_id"
    std::string directory;
    double cost = 0.0;
    std::string agent;
    std::string channel;  // outside channel the session is bound to
    std::string peer;     // contact on that channel
    std::string peer_title;
    std::string kind;  // empty for an ordinary chat

    // Every member, in the order above.
    Json to_json() const;
    // Strict: id, title, created_at and updated_at are required; null is
    // refused for every member; counts must be non-negative integers. A record
    // carrying both "workspace_id" and "project_id" is refused.
    static Result<Session> from_json(const Json& value);

    bool operator==(const Session&) const = default;
};

}  // namespace pelunox::models

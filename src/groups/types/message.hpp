#pragma once
// One message of a room's log ("<id>.messages.jsonl", one compact line per
// message), and the roles that decide whether a post wakes the members.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::groups {

struct GroupMessage {
    std::string id;
    std::string group_id;
    std::string role;  // "admin", "trigger", "channel", "system", "staff", or any other text
    std::string author;
    std::string content;
    std::string created_at;
    Json meta;  // null when absent

    static Result<GroupMessage> from_json(const Json& v);
    Json to_json() const;
};

// The member `silent` of a meta object holds JSON true.
bool is_silent(const Json& meta);

}  // namespace pelunox::groups

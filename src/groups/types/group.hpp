#pragma once
// The team-room record: a room of staff members around a proposition, with
// the triggers that wake it and the interactions it can run. Stored as
// "<id>.json" in the rooms folder; members are written in declared order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::groups {

// A trigger or an interaction of a room: both have this shape.
struct GroupHook {
    std::string id;
    std::string kind;
    std::string label;
    Json config;  // null when absent
    bool enabled = true;

    static Result<GroupHook> from_json(const Json& v);
    Json to_json() const;
};

using GroupTrigger = GroupHook;
using GroupInteraction = GroupHook;

struct Group {
    std::string id;
    std::string title;
    std::string company_id = "default";
    std::string proposition;
    std::string workspace;
    std::vector<std::string> members;
    std::map<std::string, std::int32_t> member_priorities;
    std::vector<GroupTrigger> triggers;
    std::vector<GroupInteraction> interactions;
    bool auto_output = false;
    bool enabled = true;
    std::string created_at;
    std::string updated_at;

    static Result<Group> from_json(const Json& v);
    Json to_json() const;

    const GroupTrigger* find_trigger(std::string_view id) const;
    const GroupInteraction* find_interaction(std::string_view id) const;
    // The member's entry in member_priorities, else 0.
    std::int32_t member_priority(std::string_view member) const;
    // Members by priority (lower first), equal priorities in stored order;
    // duplicates stay.
    std::vector<std::string> sorted_members() const;
};

}  // namespace pelunox::groups

#pragma once
// The office board of a room: task cards ("<id>.tasks.json") and calendar
// events ("<id>.events.json"), each file a map from record id to record.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::groups {

struct OfficeTask {
    std::string id;
    std::string group_id;
    std::string title;
    std::string details;
    std::string assignee;
    std::string requester;
    std::string status = "open";
    std::string priority = "normal";
    std::string due;
    std::string result;
    std::string created_at;
    std::string updated_at;
    std::string created_by;
    std::string updated_by;

    static Result<OfficeTask> from_json(const Json& v);
    Json to_json() const;

    bool is_open() const { return status == "open"; }
    // Open, with a readable due time before now.
    bool is_overdue() const;
};

struct OfficeEvent {
    std::string id;
    std::string group_id;
    std::string title;
    std::string start;
    std::string end;
    std::vector<std::string> participants;
    std::string location;
    std::string notes;
    std::string created_at;
    std::string updated_at;
    std::string created_by;

    static Result<OfficeEvent> from_json(const Json& v);
    Json to_json() const;
};

// "urgent" 0, "normal" 1, any other word 2 (exact comparison).
int priority_rank(std::string_view priority);

}  // namespace pelunox::groups

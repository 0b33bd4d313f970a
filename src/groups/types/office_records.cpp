/*
 * Converts task cards and calendar events to and from JSON, and derives from a task whether it is
 * late and from a priority word its rank. Status, priority and times are kept as the text that was
 * read; their meaning is worked out only when asked, so a record with an odd word or an unreadable
 * time still loads.
 */
#include "groups/types/office_records.hpp"

#include <chrono>

#include "groups/office/when.hpp"

namespace pelunox::groups {

// Needs only "id", "group_id" and "title". The fallbacks "open" and "normal" match the struct's
// defaults, so a card stored without them behaves like a newly built one.
Result<OfficeTask> OfficeTask::from_json(const Json& v)
{
    FieldReader r(v);
    OfficeTask t;
    t.id = TRY(r.get<std::string>("id"));
    t.group_id = TRY(r.get<std::string>("group_id"));
    t.title = TRY(r.get<std::string>("title"));
    t.details = TRY(r.get_or<std::string>("details", ""));
    t.assignee = TRY(r.get_or<std::string>("assignee", ""));
    t.requester = TRY(r.get_or<std::string>("requester", ""));
    // Any word is accepted, but only the exact text "open" makes is_open true; "Open" or "done"
    // both count as not open.
    t.status = TRY(r.get_or<std::string>("status", "open"));
    t.priority = TRY(r.get_or<std::string>("priority", "normal"));
    t.due = TRY(r.get_or<std::string>("due", ""));
    t.result = TRY(r.get_or<std::string>("result", ""));
    t.created_at = TRY(r.get_or<std::string>("created_at", ""));
    t.updated_at = TRY(r.get_or<std::string>("updated_at", ""));
    t.created_by = TRY(r.get_or<std::string>("created_by", ""));
    t.updated_by = TRY(r.get_or<std::string>("updated_by", ""));
    return t;
}

Json OfficeTask::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["group_id"] = group_id;
    j["title"] = title;
    j["details"] = details;
    j["assignee"] = assignee;
    j["requester"] = requester;
    j["status"] = status;
    j["priority"] = priority;
    j["due"] = due;
    j["result"] = result;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    j["created_by"] = created_by;
    j["updated_by"] = updated_by;
    return j;
}

bool OfficeTask::is_overdue() const
{
    if (!is_open())
        return false;
    auto due_at = office::parse_when(due);
    // A due text that gives no time makes the task not overdue rather than an error. The answer
    // depends on the clock at the call, so it can change without any change to the record.
    return due_at && *due_at < std::chrono::system_clock::now();
}

Result<OfficeEvent> OfficeEvent::from_json(const Json& v)
{
    FieldReader r(v);
    OfficeEvent e;
    e.id = TRY(r.get<std::string>("id"));
    e.group_id = TRY(r.get<std::string>("group_id"));
    e.title = TRY(r.get<std::string>("title"));
    // The start is required while the end may be empty; neither is parsed here, so their order is
    // not checked.
    e.start = TRY(r.get<std::string>("start"));
    e.end = TRY(r.get_or<std::string>("end", ""));
    // A missing key leaves the list empty, whereas a present null or a single item that is not a
    // string fails the whole event.
    if (auto it = v.find("participants"); it != v.end()) {
        if (!it->is_array())
            return fail(std::string("`participants` must be an array of strings"));
        for (const auto& p : *it) {
            if (!p.is_string())
                return fail(std::string("`participants` must be an array of strings"));
            e.participants.push_back(p.get<std::string>());
        }
    }
    e.location = TRY(r.get_or<std::string>("location", ""));
    e.notes = TRY(r.get_or<std::string>("notes", ""));
    e.created_at = TRY(r.get_or<std::string>("created_at", ""));
    e.updated_at = TRY(r.get_or<std::string>("updated_at", ""));
    e.created_by = TRY(r.get_or<std::string>("created_by", ""));
    return e;
}

Json OfficeEvent::to_json() const
{
    Json j = Json::object();
    j["id"] = id;
    j["group_id"] = group_id;
    j["title"] = title;
    j["start"] = start;
    j["end"] = end;
    j["participants"] = participants;
    j["location"] = location;
    j["notes"] = notes;
    j["created_at"] = created_at;
    j["updated_at"] = updated_at;
    j["created_by"] = created_by;
    return j;
}

// Lower ranks are more pressing. Since unknown words share the last rank, "low", "Urgent" and an
// empty text all give 2 and land behind "normal".
int priority_rank(std::string_view priority)
{
    if (priority == "urgent")
        return 0;
    if (priority == "normal")
        return 1;
    return 2;
}

}  // namespace pelunox::groups

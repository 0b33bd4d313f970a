/*
 * Turns a task card or calendar event into a JSON object that carries its room's title beside the
 * room id. The overloads that take the store look the title up on each call and pass it to those
 * that take a title, which build the object, so the keys are set in one place.
 */
#include "groups/office/views.hpp"

#include "groups/group_store.hpp"

namespace pelunox::groups::office {

Json task_json(const GroupStore& store, const OfficeTask& t) { return task_json(t, store.group_title(t.group_id)); }

Json event_json(const GroupStore& store, const OfficeEvent& e) { return event_json(e, store.group_title(e.group_id)); }

Json task_json(const OfficeTask& t, std::string_view group_title)
{
    Json j = Json::object();
    j["id"] = t.id;
    j["group_id"] = t.group_id;
    // Taken as given: nothing here checks that the title belongs to t.group_id.
    j["group"] = group_title;
    j["title"] = t.title;
    j["details"] = t.details;
    j["assignee"] = t.assignee;
    j["requester"] = t.requester;
    j["status"] = t.status;
    j["priority"] = t.priority;
    j["due"] = t.due;
    // Worked out by a call rather than copied from a field, so a stored view can go stale as time
    // passes.
    j["overdue"] = t.is_overdue();
    j["result"] = t.result;
    j["created_at"] = t.created_at;
    j["updated_at"] = t.updated_at;
    j["created_by"] = t.created_by;
    j["updated_by"] = t.updated_by;
    return j;
}

Json event_json(const OfficeEvent& e, std::string_view group_title)
{
    Json j = Json::object();
    j["id"] = e.id;
    j["group_id"] = e.group_id;
    j["group"] = group_title;
    j["title"] = e.title;
    j["start"] = e.start;
    j["end"] = e.end;
    j["participants"] = e.participants;
    j["location"] = e.location;
    j["notes"] = e.notes;
    j["created_at"] = e.created_at;
    j["updated_at"] = e.updated_at;
    j["created_by"] = e.created_by;
    return j;
}

}  // namespace pelunox::groups::office

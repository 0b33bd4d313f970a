#pragma once
// The JSON views of a task card and a calendar event, with the room's
// title beside the room id (and, for a card, whether it is overdue now).

#include <string_view>

#include "core/json/json.hpp"
#include "groups/forward.hpp"

namespace pelunox::groups::office {

Json task_json(const GroupStore& store, const OfficeTask& task);
// The same with the room's title given (callers that view many records of
// few rooms look each title up once).
Json task_json(const OfficeTask& task, std::string_view group_title);
Json event_json(const OfficeEvent& event, std::string_view group_title);
Json event_json(const GroupStore& store, const OfficeEvent& event);

}  // namespace pelunox::groups::office

#pragma once
// The JSON views of a task card and a calendar event, with the room's
// title beside the room id (and, for a card, whether it is overdue now).

#include "core/json/json.hpp"
#include "groups/forward.hpp"

namespace pelunox::groups::office {

Json task_json(const GroupStore& store, const OfficeTask& task);
Json event_json(const GroupStore& store, const OfficeEvent& event);

}  // namespace pelunox::groups::office

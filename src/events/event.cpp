/*
 * Writes an event as a JSON object with type and data.
 */
#include "events/event.hpp"

namespace pelunox::events {

void to_json(Json& out, const Event& e)
{
    out = Json::object();
    out["type"] = e.type;
    out["data"] = e.data;
}

}  // namespace pelunox::events

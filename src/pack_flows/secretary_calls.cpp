#include "pack_flows/secretary_calls.hpp"

namespace pelunox::pack_flows {

bool secretary_joins_rooms(app::AppState&, const std::string&) { return false; }

void refresh_secretary_assignments(app::AppState&) {}

}  // namespace pelunox::pack_flows

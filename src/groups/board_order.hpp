#pragma once
// The order in which a room lists its board: open cards first (a readable
// due earliest, then by priority rank), the others most recently updated
// first; events by start text. Both sorts are stable over the file's order.

#include <vector>

#include "groups/types/office_records.hpp"

namespace pelunox::groups {

void sort_cards(std::vector<OfficeTask>& cards);
void sort_by_start(std::vector<OfficeEvent>& events);

}  // namespace pelunox::groups

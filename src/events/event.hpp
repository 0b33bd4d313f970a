#pragma once
// One event of the user-interface contract: a dotted lowercase type and a JSON
// payload. An event carries no id and no time; each recipient sees it as a
// value of its own.

#include <string>

#include "core/json/json.hpp"

namespace pelunox::events {

struct Event {
    std::string type;
    Json data;
};

void to_json(Json& out, const Event& e);

}  // namespace pelunox::events

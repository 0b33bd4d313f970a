#pragma once
// The learn_lesson tool, natively and from code actions: its arguments read
// as the tool definition names them, the lesson filed in the learned-rules
// store that the turn's services hold.

#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "services/turn_services.hpp"

namespace pelunox::agent::exec {

// `kind`, `intent` and `reason` texts, and `trigger` only when it is a
// non-empty text. The observation; the unavailable text when the turn has
// no learned-rules store.
std::string learn_lesson_route(const services::TurnServices* services, std::string_view agent, const Json& args);

}  // namespace pelunox::agent::exec

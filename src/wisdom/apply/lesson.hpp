#pragma once
// A lesson the agent records with its learn_lesson tool: a rule or skill
// proposal of the source "agent", refused when a pending proposal of the
// same kind already says the same, applied at once when auto_apply allows
// it, and announced. The result is the tool's observation.

#include <optional>
#include <string>
#include <string_view>

#include "wisdom/wisdom_services.hpp"

namespace pelunox::wisdom::apply {

struct Lesson {
    std::string kind;  // "skill", anything else is a rule
    std::string intent;
    std::optional<std::string> trigger;
    std::string reason;
};

std::string learn_lesson(const WisdomServices& svc, std::string_view agent, const Lesson& lesson);

}  // namespace pelunox::wisdom::apply

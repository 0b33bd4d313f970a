#include "agent/exec/exec_lesson.hpp"

#include "agent/exec/exec_routes.hpp"
#include "wisdom/apply/lesson.hpp"
#include "wisdom/wisdom_store.hpp"

namespace pelunox::agent::exec {

namespace {

std::string lesson_text_arg(const Json& args, const char* key)
{
    if (!args.is_object())
        return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string learn_lesson_route(const services::TurnServices* services, std::string_view agent, const Json& args)
{
    if (!services || !services->wisdom)
        return unavailable_text("learn_lesson");
    wisdom::apply::Lesson lesson;
    lesson.kind = lesson_text_arg(args, "kind");
    lesson.intent = lesson_text_arg(args, "intent");
    if (std::string trigger = lesson_text_arg(args, "trigger"); !trigger.empty())
        lesson.trigger = std::move(trigger);
    lesson.reason = lesson_text_arg(args, "reason");
    return wisdom::apply::learn_lesson(*services, agent, lesson);
}

}  // namespace pelunox::agent::exec

#include "models/todo.hpp"

#include <fmt/format.h>

namespace pelunox::models {

std::string default_todo_status() { return "pending"; }
std::string default_todo_priority() { return "medium"; }

Json Todo::to_json() const
{
    Json j = Json::object();
    j["content"] = content;
    j["status"] = status;
    j["priority"] = priority;
    return j;
}

Result<Todo> Todo::from_json(const Json& value)
{
    FieldReader r(value);
    Todo t;
    t.content = TRY(r.get<std::string>("content"));
    // Any string is accepted here, not just known status words.
    t.status = TRY(r.get_or<std::string>("status", default_todo_status()));
    t.priority = TRY(r.get_or<std::string>("priority", default_todo_priority()));
    return t;
}

Result<std::vector<Todo>> todos_from_json(const Json& value)
{
    if (!value.is_array())
        return fail(fmt::format("expected an array of todos, found {}", json_type_name(value)));
    std::vector<Todo> out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        out.push_back(TRY_CTX(Todo::from_json(value[i]), fmt::format("todo {}", i)));
    return out;
}

}  // namespace pelunox::models

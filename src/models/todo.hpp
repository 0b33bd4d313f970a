#pragma once
// One item of a session's task list.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::models {

std::string default_todo_status();    // "pending"
std::string default_todo_priority();  // "medium"

struct Todo {
    std::string content;
    std::string status = default_todo_status();
    std::string priority = default_todo_priority();

    Json to_json() const;
    // Strict: content is required; status and priority default when absent.
    static Result<Todo> from_json(const Json& value);

    bool operator==(const Todo&) const = default;
};

// Reads a JSON array of todos; one bad element refuses the whole list.
Result<std::vector<Todo>> todos_from_json(const Json& value);

}  // namespace pelunox::models

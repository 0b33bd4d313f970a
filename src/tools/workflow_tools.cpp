// The todo list tool.

#include <fmt/format.h>

#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

// Anything but an array counts as an empty list, which is still stored and announced.
std::string Tools::todowrite(const Json& todos) const
{
    std::vector<models::Todo> list;
    if (todos.is_array()) {
        for (const auto& item : todos) {
            Json obj = item;
            if (item.is_array()) {
                // An array of one to three strings: content, status, priority.
                if (item.empty() || item.size() > 3)
                    continue;
                // Position picks the key: ["Write docs", "pending"] becomes {"content": "Write
                // docs", "status": "pending"}.
                static constexpr const char* keys[] = {"content", "status", "priority"};
                obj = Json::object();
                for (size_t i = 0; i < item.size(); ++i)
                    obj[keys[i]] = item[i];
            }
            if (!obj.is_object())
                continue;
            // Items that do not parse are dropped without a message, so the count can be lower
            // than what was passed.
            if (auto t = models::Todo::from_json(obj))
                list.push_back(std::move(*t));
        }
    }
    // `list` is moved into the store, so this copy serves when there is no state or the update
    // returns an error.
    std::vector<models::Todo> stored = list;
    if (state) {
        auto store = state->sessions().lock();
        if (auto r = store->update_todos(session_id, std::move(list)))
            stored = std::move(*r);
    }
    emit_todo_updated(stored);
    return fmt::format("Updated {} todos", stored.size());
}

}  // namespace pelunox::tools

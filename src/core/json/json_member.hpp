#pragma once
// Reading one member of a JSON value that may not be an object.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pelunox {

// The string at obj[key], or null when obj is not an object, has no such
// member or holds something else there.
inline const std::string* string_member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

// The string at obj[key] as a copy; empty when obj is not an object, has no
// such member or holds something else there.
inline std::string string_member_or_empty(const Json& obj, std::string_view key)
{
    if (!obj.is_object())
        return {};
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// The string at obj[key] as a copy; nullopt in the cases above.
inline std::optional<std::string> optional_string_member(const Json& obj, std::string_view key)
{
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace pelunox

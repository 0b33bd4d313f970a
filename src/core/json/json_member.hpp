#pragma once
// Reading one member of a JSON value that may not be an object.

#include <string>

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

}  // namespace pelunox

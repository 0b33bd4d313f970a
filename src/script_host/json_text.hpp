#pragma once
// The JSON texts the host hands to scripts and callers: members in their
// order, written compactly, non-ASCII text as UTF-8 (invalid UTF-8 replaced).

#include <string>

#include <nlohmann/json.hpp>

namespace pelunox::script_host {

using OJson = nlohmann::ordered_json;

inline std::string compact_json(const OJson& value)
{
    return value.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

}  // namespace pelunox::script_host

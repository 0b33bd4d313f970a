#pragma once
// The strict record readers walk a JsonNode; a value that was parsed already
// (a plugin's upsert body, a TOML table turned into JSON) is turned into one.
// Such a value cannot hold a key twice, and its nodes carry no text offsets.

#include "core/json/json.hpp"
#include "core/json/json_tree.hpp"

namespace pelunox::connectors {

json::JsonNode value_tree(const Json& value);

}  // namespace pelunox::connectors

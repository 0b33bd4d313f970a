#pragma once
// A structural check of tool parameter schemas against the JSON Schema rules
// for the keywords that tool definitions use (type, properties, required,
// description, enum, items, additionalProperties, minimum, maximum, and the
// OpenAPI "nullable" flag), plus the house rule that "type" comes first.

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::test {

// The problems found in a tool's parameter schema, each as "path: problem";
// empty when the schema is sound.
std::vector<std::string> check_tool_schema(const Json& schema);

}  // namespace pelunox::test

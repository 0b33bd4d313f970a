#pragma once
// Small helpers shared by the tool definition tests.

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "llm/messages.hpp"

namespace pelunox::test {

// The compact JSON of a whole definition, members "name", "description",
// "parameters" in this order: the bytes the provider request carries.
inline std::string definition_bytes(const llm::ToolDef& def)
{
    Json j = Json::object();
    j["name"] = def.name;
    j["description"] = def.description;
    j["parameters"] = def.parameters;
    return j.dump();
}

inline std::vector<std::string> names_of(const std::vector<llm::ToolDef>& defs)
{
    std::vector<std::string> names;
    for (const auto& def : defs)
        names.push_back(def.name);
    return names;
}

inline std::string joined_bytes(const std::vector<llm::ToolDef>& defs)
{
    std::string all;
    for (const auto& def : defs)
        all += definition_bytes(def) + "\n";
    return all;
}

}  // namespace pelunox::test

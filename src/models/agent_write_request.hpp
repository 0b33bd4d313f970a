#pragma once
// The body of POST /api/agents: creates or updates an agent persona.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelunox::models {

struct AgentWriteRequest {
    std::string name;  // required; normalised and checked by the agents endpoint
    std::string title;
    std::string description;
    std::string mode;
    std::string body;  // the persona's text

    // Strict: `name` is required, every member present must be a string,
    // other members are ignored.
    static Result<AgentWriteRequest> from_json(const Json& value);
    // Parses a request body; a member given twice is refused as well.
    static Result<AgentWriteRequest> from_body(std::string_view text);

    bool operator==(const AgentWriteRequest&) const = default;
};

}  // namespace pelunox::models

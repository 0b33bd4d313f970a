/*
 * Turns the body of an agent write into a typed request: from_body parses the text and hands the
 * document to from_json, and the first step that fails ends the reading with its error.
 */
#include "models/agent_write_request.hpp"

namespace pelunox::models {

Result<AgentWriteRequest> AgentWriteRequest::from_json(const Json& value)
{
    FieldReader r(value);
    AgentWriteRequest a;
    a.name = TRY(r.get<std::string>("name"));
    a.title = TRY(r.get_or<std::string>("title", ""));
    a.description = TRY(r.get_or<std::string>("description", ""));
    a.mode = TRY(r.get_or<std::string>("mode", ""));
    a.body = TRY(r.get_or<std::string>("body", ""));
    return a;
}

Result<AgentWriteRequest> AgentWriteRequest::from_body(std::string_view text)
{
    Json doc = TRY(parse_json(text));
    return from_json(doc);
}

}  // namespace pelunox::models

/*
 * Builds the JSON bodies of model calls by handing each one to the Dialect that dialect_for picks
 * from endpoint.format, so no wire format is spelled out here. For a streamed call the tool array
 * comes first, from stream_tools, and is then passed to the body builder along with a separate
 * has_tools flag.
 */
#include "llm/request_body.hpp"

#include "llm/dialect.hpp"
#include "llm/provider.hpp"

namespace pelunox::llm::generate {

// Works from the inside out: each finished object is moved into the one around it. A new key goes
// last, so the order of these lines is the key order on the wire.
Json deepseek_web_search_tool()
{
    Json query = Json::object();
    query["type"] = "string";
    query["description"] = "The search query";
    Json properties = Json::object();
    properties["query"] = std::move(query);
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({"query"});
    Json tool = Json::object();
    tool["name"] = "web_search";
    tool["description"] =
        "Search the web. Use this when you need current, up-to-date information or answers to "
        "questions about recent events.";
    tool["input_schema"] = std::move(schema);
    return tool;
}

Json stream_tools(const ModelEndpoint& endpoint, const std::vector<ToolDef>& tools)
{
    Json array = request::tools_json(dialect_for(endpoint.format), tools, endpoint.anthropic_service);
    // Appended last, and even when `tools` is empty, so a DeepSeek call offers at least this one
    // tool.
    if (endpoint.deepseek)
        array.push_back(deepseek_web_search_tool());
    return array;
}

Json request_body(const ModelEndpoint& endpoint, const std::vector<ChatRequestMessage>& messages,
                  const std::vector<std::string>& stop)
{
    return dialect_for(endpoint.format).request_body(endpoint, messages, stop);
}

Json stream_request_body(const Json& tools, const ModelEndpoint& endpoint,
                         const std::vector<ChatRequestMessage>& messages, bool has_tools,
                         const std::vector<std::string>& stop)
{
    return dialect_for(endpoint.format).stream_body(endpoint, tools, has_tools, messages, stop);
}

std::string stream_request_text(const Json& tools, const ModelEndpoint& endpoint,
                                const std::vector<ChatRequestMessage>& messages, bool has_tools,
                                const std::vector<std::string>& stop)
{
    return dialect_for(endpoint.format).stream_body_text(endpoint, tools, has_tools, messages, stop);
}

}  // namespace pelunox::llm::generate

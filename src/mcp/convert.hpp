#pragma once
// Converters from the wire form of MCP records (JSON as servers send it) to
// the system's own records of mcp/types.hpp. None of them fails: a missing
// optional member stays absent, a missing flag is false, and members the
// system does not use are dropped.

#include "core/json/json.hpp"
#include "mcp/types.hpp"

namespace pelunox::mcp {

McpTool convert_tool(const Json& tool);
McpPrompt convert_prompt(const Json& prompt);
McpResource convert_resource(const Json& resource);
// One item of a tool result's "content".
McpContent convert_content(const Json& block);
PromptMessage convert_prompt_message(const Json& message);
ServerCapabilities convert_server_capabilities(const Json& capabilities);
// The contents of a resource as read or embedded (text or blob).
ResourceContents convert_resource_contents(const Json& contents);
ServerInfo convert_server_info(const Json& info);

// "[Audio: <mime> | base64 bytes omitted]".
std::string audio_notice(const Json& block);

}  // namespace pelunox::mcp

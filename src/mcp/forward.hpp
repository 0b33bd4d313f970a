#pragma once
// Forward declarations of the MCP client side's shared objects.

namespace pelunox::mcp {

class McpManager;
class McpClient;

}  // namespace pelunox::mcp

#pragma once
// The names under which MCP tools are offered to a model and the map back
// from an offered name to its server and the server's own tool name. An
// offered name is "mcp_" + sanitised server + "_" + sanitised tool, valid for
// every provider: at most 64 characters (a longer one is cut and ends in a
// short hash) and never offered twice (a repeat gets "_2", "_3", ...).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelunox::mcp {

inline constexpr size_t kMaxOfferedToolName = 64;

// The name cut to 64 characters, ending in "_" and 8 hex digits of a hash of
// the whole name when it was longer; a short name is returned unchanged.
std::string fit_tool_name(std::string name);

struct ToolRoute {
    std::string server;  // the configured server name
    std::string tool;    // the server's own name of the tool
};

class ToolNameTable {
public:
    // The offered name of the server's tool, unique within this table.
    const std::string& add(const std::string& server, const std::string& tool);
    std::optional<ToolRoute> find(std::string_view offered) const;
    size_t size() const { return routes_.size(); }

private:
    std::unordered_map<std::string, ToolRoute> routes_;
    std::string last_;
};

}  // namespace pelunox::mcp

/*
 * Offers MCP tools under bounded names: add() files each route under its final, already shortened
 * name, and find() matches that exact string.
 */
#include "mcp/tool_names.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "mcp/config.hpp"

namespace pelunox::mcp {

std::string fit_tool_name(std::string name)
{
    if (name.size() <= kMaxOfferedToolName)
        return name;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    std::string suffix = fmt::format("_{:08x}", hash);
    name.resize(kMaxOfferedToolName - suffix.size());
    return name + suffix;
}

const std::string& ToolNameTable::add(const std::string& server, const std::string& tool)
{
    const std::string base = "mcp_" + sanitize_name(server) + "_" + sanitize_name(tool);
    std::string name = fit_tool_name(base);
    // The counter is put on the uncut base, so for a long name it still changes the hash even
    // where the cut drops it.
    for (int n = 2; routes_.contains(name); ++n)
        name = fit_tool_name(base + "_" + std::to_string(n));
    routes_.emplace(name, ToolRoute{server, tool});
    // The returned reference shows this name only until the next add() overwrites it.
    last_ = std::move(name);
    return last_;
}

std::optional<ToolRoute> ToolNameTable::find(std::string_view offered) const
{
    auto it = routes_.find(std::string(offered));
    if (it == routes_.end())
        return std::nullopt;
    return it->second;
}

}  // namespace pelunox::mcp

#pragma once
// Turning an installed plugin's content into things the rest of the system
// uses: its "SKILL.md" and "skills" folder become skills of the company, its
// "agents" and "commands" Markdown files persona files (in the persona
// catalogue's folder), and the servers of its ".mcp.json" MCP configuration
// files. Nothing here fails: an item that cannot be made is left out.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "addonstore/handle.hpp"

namespace pelunox::addonstore {

// The names of the skill folders made (the whole-plugin skill first, then
// those of "skills" in listing order).
std::vector<std::string> materialize_content_plugin(const AddonHandle& app, std::string_view company,
                                                    const std::string& plugin_name,
                                                    const std::filesystem::path& plugin_dir);

// Copies `source` into the existing `target`, leaving out "env", ".git",
// "__pycache__", "node_modules" and the plugin manifest folders at every
// depth; links to folders are not followed.
void copy_dir_filtered(const std::filesystem::path& source, const std::filesystem::path& target);

// The three-line MCP configuration of one server.
std::string mcp_server_toml(const std::string& command, const std::vector<std::string>& args);

// ASCII letters and digits stay; every other character becomes "-".
std::string mcp_file_key(std::string_view key);

}  // namespace pelunox::addonstore

#pragma once
// Plugin folders as a whole: the content components a folder carries
// (skills, commands, agents, hooks, an MCP server list) and where the plugins
// shipped with the application lie.

#include <filesystem>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::plugins {

namespace fs = std::filesystem;

// {"skills", "commands", "agents", "hooks", "mcp"} counted in the folder.
Json content_components(const fs::path& plugin_dir);

// PELUNOX_PLUGINS_DIR, then "addons" beside and above the executable's
// folder (never the current directory's); existing folders only, each
// listed once.
std::vector<fs::path> bundled_plugin_dirs();

}  // namespace pelunox::plugins

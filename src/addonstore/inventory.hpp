#pragma once
// What is installed locally, as the store compares it: the skills of a
// company, the plugins and the MCP server configurations, with their
// versions; and where an installed addon lives (for publishing).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addonstore/handle.hpp"

namespace pelunox::addonstore {

namespace fs = std::filesystem;

// (kind, name) -> installed version; kinds "skill", "plugin", "mcp".
using InstalledVersions = std::map<std::pair<std::string, std::string>, std::string>;

// <data>/config/ai/mcp and <data>/config/plugins.
fs::path mcp_config_dir(const fs::path& data_dir);
fs::path plugins_dir(const fs::path& data_dir);

// The company's skill names after a reload of its catalogue, in list order.
std::vector<std::string> local_skill_names(const AddonHandle& app, std::string_view company);
// Stems of the "*.toml" files of the MCP configuration folder.
std::vector<std::string> local_mcp_names(const fs::path& data_dir);
// Folders of the plugins folder that hold a plugin manifest.
std::vector<std::string> local_plugin_names(const fs::path& data_dir);

// Skills with a version, every plugin (version "" when its manifest has
// none) and every MCP configuration (its "version =" line, or "").
InstalledVersions installed_versions(const AddonHandle& app, std::string_view company);

// The value of the first line of a TOML text that sets "version", read
// without a TOML parser (quotes around it removed); "" when none.
std::string mcp_version_line(std::string_view toml_text);

// The installed addon of a kind: "mcp" -> config/ai/mcp/<name>.toml,
// "plugin" -> config/plugins/<name> with a manifest, else the skill folder
// config/ai/skills/<name> holding SKILL.md. A name or kind with "/", "\" or
// equal to "." or ".." is never looked up.
std::optional<fs::path> resolve_local_dir(const fs::path& root, std::string_view name, std::string_view kind);

}  // namespace pelunox::addonstore

#pragma once
// Publishing a local addon (a skill folder, a plugin folder or an MCP
// configuration file) to the store: the addon is zipped in memory and sent
// with its description and version as one multipart form, with the signed-in
// account's bearer token.
//
// The archive leaves out every "env" entry (the skill's own environment),
// "server/state.json" and ".env" files, and never follows a link to a
// folder.

#include <filesystem>
#include <string>

#include "addonstore/client.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"

namespace pelunox::addonstore {

// The archive of a folder addon: its contents (not the folder itself), a
// folder entry before each subfolder's contents.
Result<std::string> zip_skill_dir(const std::filesystem::path& dir);

// The archive of one file, named after the file ("config.toml" when its
// name is not UTF-8).
Result<std::string> zip_single_file(const std::filesystem::path& file);

// POST /api/addons/publish. An empty type publishes a skill.
Awaitable<StoreAnswer> store_publish(std::filesystem::path data_dir, std::string name, std::string type);

}  // namespace pelunox::addonstore

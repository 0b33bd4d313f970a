#pragma once
// Finding the company of a channel, a workspace or a folder from the state
// files on disk, and the folders derived from company ids. These functions
// hold no state and read the files afresh on every call; any file that
// cannot be read counts as saying nothing, which gives "default".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pelunox::companies {

// The file's content as JSON, or nothing when it cannot be read or parsed.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// Company of a channel of root/data/channels.json, through its workspace.
std::string company_for_channel(const std::filesystem::path& root, std::string_view channel_id);

// Company of a workspace id of root/activity/workspaces.json.
std::string company_for_workspace_id(const std::filesystem::path& root, std::string_view workspace_id);

// Company of the workspace whose own folder is `path` (not a folder inside
// it); canonical paths are compared when both sides resolve.
std::string company_for_workspace_path(const std::filesystem::path& root, std::string_view path);

// root/ai/memory for "default", else root/ai/memory-<sanitised id>.
std::filesystem::path company_memory_dir(const std::filesystem::path& root, std::string_view company_id);

// The default memory folder, then every folder root/ai/memory-* sorted by path.
std::vector<std::filesystem::path> all_company_memory_dirs(const std::filesystem::path& root);

}  // namespace pelunox::companies

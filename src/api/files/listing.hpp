#pragma once
// Read-only views of folders: the file manager's listing of one folder, the
// folder picker's browse answer (roots, shortcuts, home, entries) and the
// home folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/files/answer.hpp"

namespace pelunox::api::files {

// GET /api/fs/list: {"ok", "path", "entries": [{"name", "path", "type",
// "size"}]}, folders first, then by lower-cased name; symbolic links left out.
Answer fs_list(std::string_view path);

// GET /api/directories/browse: {"path", "home", "platform", "entries",
// "drives"}; never an error.
Answer browse_directories(std::string_view path);

// GET /api/paths/home: {"home"}.
Answer get_home_path();

// The browse entries {"name", "path", "type"} of a folder without dot-names
// and symbolic links, in listing order; empty when it cannot be read.
Json list_folder_entries(const std::filesystem::path& folder);

// The user's home folder: $HOME, else the password database, else ".".
std::filesystem::path home_folder();

// The XDG user folder of `key` ("DESKTOP", "DOCUMENTS") from
// user-dirs.dirs, else `fallback` under home when it exists; nothing when
// unknown.
std::optional<std::filesystem::path> user_folder(std::string_view key, std::string_view fallback);

}  // namespace pelunox::api::files

#pragma once
// The file manager's single-entry changes: a new empty file, a new folder,
// a rename in place, a deletion, and opening an entry with the desktop's
// default application.

#include <filesystem>
#include <string_view>

#include "api/files/answer.hpp"
#include "core/error.hpp"

namespace pelunox::api::files {

// POST /api/fs/file: an empty file `name` in `folder` (missing folders are
// made); never replaces an entry that exists, even one that appears
// meanwhile.
Answer fs_create_file(std::string_view folder, std::string_view name);

// POST /api/directories: one folder `name` in `parent` (home when empty);
// its failures are {"error": ...} without "ok".
Answer create_directory(std::string_view parent, std::string_view name);

// POST /api/fs/rename: the entry renamed to `name` in its own folder.
Answer fs_rename(std::string_view path, std::string_view name);

// POST /api/fs/delete: a file or link, or a folder with everything in it.
Answer fs_delete(std::string_view path);

// POST /api/fs/open: the entry handed to the desktop's opener.
Answer fs_open(std::string_view path);

// Starts `xdg-open` with the canonical path as its one argument, standard
// streams on /dev/null, without waiting; "failed to open file: ..." when
// it cannot start.
Result<void> fs_open_with_os(const std::filesystem::path& path);

}  // namespace pelunox::api::files

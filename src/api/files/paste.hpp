#pragma once
// Copying or moving ("pasting") an entry into a folder: a clash gets a
// numbered name, claimed exclusively so that concurrent pastes never share
// or overwrite one; a folder is never pasted into itself.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "api/files/answer.hpp"

namespace pelunox::api::files {

enum class PasteMode { Copy, Move };

// POST /api/fs/copy and /api/fs/move: {"ok", "path"} with the entry's new
// path.
Answer fs_paste(std::string_view from, std::string_view to, PasteMode mode);

// The name for the n-th clash of `name`: "report (2).txt", "archive.tar
// (1).gz", "Makefile (1)", ".env (1)", "notes (1)" for "notes.".
std::string numbered_name(std::string_view name, std::string_view number);

// A path in `folder` for `name` at which nothing existed and which is now
// claimed: an empty file created exclusively, or an empty folder when
// `folder_entry`. Tries the name, then numbers 1 to 999, then the process
// id, then further numbers; an error when no name can be claimed.
std::filesystem::path fs_unique_dest(const std::filesystem::path& folder, std::string_view name, bool folder_entry,
                                     std::error_code& ec);

// Copies a file, or a folder with everything in it (links copied as the
// content they lead to, folder links not entered), into `dest`, whose top
// entry may already be claimed empty. `skip` is never entered (the
// destination itself when it lies inside the source). The first error stops
// the copy.
std::error_code fs_copy_recursive(const std::filesystem::path& source, const std::filesystem::path& dest,
                                  const std::filesystem::path& skip = {});

}  // namespace pelunox::api::files

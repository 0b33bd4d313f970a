#pragma once
// Signatures of watched files and folders: which regular files a path holds
// and their modification times in whole seconds since 1970 (a time before
// 1970 counts as 0), keyed by file name in byte order. Comparing two
// signatures of one path tells which files appeared, changed or went away.
// A folder is read one level deep; symbolic links and sub-folders are left
// out. Both calls block on the file system: run them off the asynchronous
// threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace pelunox::fs_inputs {

using Signature = std::map<std::string, std::uint64_t>;

// One key, the path's file name (the whole path when it has none), when the
// path (links followed) is a regular file; empty when it is missing,
// unreadable or anything else.
Signature file_signature(const std::filesystem::path& path);

// The regular files directly inside the folder, with the times the listing
// gives; entries that cannot be read are skipped, and a folder that cannot
// be listed gives an empty signature. Names that are not valid UTF-8 have
// their invalid bytes replaced.
Signature dir_signature(const std::filesystem::path& path);

}  // namespace pelunox::fs_inputs

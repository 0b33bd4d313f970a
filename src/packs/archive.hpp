#pragma once
// Pack archives as bytes: unpacking one into a staging folder, writing one
// from a list of entries (folder entries made for every path), and zipping
// a whole folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "packs/unpack.hpp"

namespace pelunox::packs {

namespace fs = std::filesystem;

using ArchiveItem = std::pair<std::string, std::string>;  // (archive path, bytes)

// Unpacks the archive into `dir` by the rules of packs/unpack.hpp within
// `limits`, reading "\" in entry names as "/" (packs made on Windows).
Result<void> extract_pack_bytes(std::string_view bytes, const fs::path& dir, const UnpackLimits& limits);

// The archive of the items in order: a path ending in "/" is one folder
// entry; any other path gets folder entries for each of its parents first
// (once per archive) and then its file entry. A second item of a path
// already written is left out. Fails when the archive cannot be completed.
Result<std::string> build_zip(const std::vector<ArchiveItem>& items);

// Appends every file below `dir` to `out` with its name relative to `dir`
// (behind `prefix` and "/" when the prefix is not empty). Links to folders
// are not followed; the first unreadable folder or file fails with
// "read <path>: <error>".
Result<void> collect_dir(const fs::path& dir, const std::string& prefix, std::vector<ArchiveItem>& out);

// build_zip of collect_dir(dir, "").
Result<std::string> zip_dir(const fs::path& dir);

}  // namespace pelunox::packs

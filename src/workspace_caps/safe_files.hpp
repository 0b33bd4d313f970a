#pragma once
// File primitives of the workspace channel: keeping a target inside the
// workspace folder with links resolved, reading within a size bound, and
// replacing a file atomically with its permissions kept.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::workspace_caps {

// The largest file read_file and update_file read whole.
inline constexpr uint64_t kMaxReadBytes = 16ull << 20;

// True when the target lies in the workspace folder: with "." and ".."
// resolved, and again with symbolic links resolved (for a path that does not
// exist yet, those of its nearest existing folder).
bool inside_workspace(const std::filesystem::path& workspace, const std::filesystem::path& target);

// The whole file as UTF-8 text, refused above kMaxReadBytes; the error is
// the reason alone ("No such file or directory").
Result<std::string> read_text_bounded(const std::filesystem::path& file);

// Replaces the file with the text: a temporary file in the same folder is
// written, flushed and renamed over it, so readers see the old or the new
// content whole. An existing file keeps its permission bits; a link in the
// last component is replaced, never followed.
Result<void> replace_file(const std::filesystem::path& file, std::string_view text);

}  // namespace pelunox::workspace_caps

#pragma once
// The append-only JSON Lines files of a room (its message log and its note
// revisions). An append first ends a torn last line left by a crash, then
// writes the new line and its "\n" with one write call on an O_APPEND
// descriptor, so concurrent writers never interleave inside a line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pelunox::groups {

// The error of opening carries `open_what`, of writing `write_what`, each
// followed by ": " and the system's text. With `line_start`, it is given the
// byte offset at which the new line begins in the file.
Result<void> append_line(const std::filesystem::path& path, std::string_view line, std::string_view open_what,
                         std::string_view write_what, std::uint64_t* line_start = nullptr);

// The line that begins at byte `offset` (without its "\n" or a "\r" before
// it); none when the file is shorter or cannot be read.
std::optional<std::string> read_line_at(const std::filesystem::path& path, std::uint64_t offset);

// The lines of the file split at "\n" (one "\r" before it removed); empty
// lines left out. A missing or unreadable file gives none.
std::vector<std::string> read_lines(const std::filesystem::path& path);

}  // namespace pelunox::groups

#pragma once
// The engine's small files beside the repository's own (the active branch,
// the stack files): read as trimmed text, written whole through a temporary
// file and a rename so a reader never sees half a file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::agent_core {

// The file's text with white space trimmed at both ends; nothing when it
// cannot be read.
std::optional<std::string> read_trimmed_file(const std::filesystem::path& path);

// Creates the file's folder with its parents and replaces the file with the
// bytes.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pelunox::agent_core

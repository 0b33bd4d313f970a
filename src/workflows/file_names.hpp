#pragma once
// Ids that become file or folder names: each must be one plain name, so no
// operation on it can reach outside its folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::workflows {

// Not empty, not "." or "..", and free of "/", "\", ":" and NUL.
bool is_single_name(std::string_view id);

// Fails with "invalid <what> '<id>'" unless the id is a single name.
Result<void> require_single_name(std::string_view what, std::string_view id);

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_file_quietly(const std::filesystem::path& path);

}  // namespace pelunox::workflows

#pragma once
// Ids that become file or folder names: each must be one plain name, so no
// operation on it can reach outside its folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::workflows {

// The longest id that names a file: with ".json.tmp.XXXXXX", the temporary
// file of its write, it fills the 255 bytes a name may hold.
inline constexpr size_t kMaxNameBytes = 239;

// Not empty, not "." or "..", at most kMaxNameBytes long, and free of "/",
// "\", ":" and NUL.
bool is_single_name(std::string_view id);

// The sentence that says why a name longer than kMaxNameBytes is refused
// ("it is 300 bytes long, at most 239 are allowed").
std::string too_long_text(std::string_view id);

// Fails with "invalid <what> '<id>'" unless the id is a single name (with
// too_long_text in place of the id when it is too long).
Result<void> require_single_name(std::string_view what, std::string_view id);

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> read_file_quietly(const std::filesystem::path& path);

}  // namespace pelunox::workflows

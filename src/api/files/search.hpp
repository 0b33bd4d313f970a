#pragma once
// The "find file" box: every file and folder below a root (20 levels at
// most, links listed but not entered) scored against the query, best first.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "api/files/answer.hpp"

namespace pelunox::api::files {

inline constexpr int kSearchDepth = 20;

// GET /api/find/file: a JSON array of {"path", "type", "score"}; `root`
// empty means `default_root`; `type` "", "file" or "directory".
Answer find_files(std::string_view query, std::string_view root, std::string_view type, std::uint64_t limit,
                  const std::filesystem::path& default_root);

}  // namespace pelunox::api::files

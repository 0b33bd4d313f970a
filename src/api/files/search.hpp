#pragma once
// The "find file" box: every file and folder below a root (20 levels at
// most, links listed but not entered) scored against the query, best first.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "api/files/answer.hpp"
#include "api/files/finder_index.hpp"

namespace pelunox::api::files {

// GET /api/find/file: a JSON array of {"path", "type", "score"}; `root`
// empty means `default_root`; `type` "", "file" or "directory". The names
// come from the root's kept index, or from a walk of the tree when the
// root cannot be watched.
Answer find_files(std::string_view query, std::string_view root, std::string_view type, std::uint64_t limit,
                  const std::filesystem::path& default_root);

// The same answer from a walk of the tree made for this query alone.
Answer find_files_walking(std::string_view query, std::string_view root, std::string_view type, std::uint64_t limit,
                          const std::filesystem::path& default_root);

}  // namespace pelunox::api::files

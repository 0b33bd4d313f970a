#pragma once
// A folder that only its owner may open: the data folder the manager makes
// for itself.

#include <filesystem>

namespace pelunox::platform {

// Makes `dir` when it is missing: its missing parents as usual, the folder
// itself 0700. An existing folder is left as it is. False when it is not a
// folder afterwards.
bool make_private_dir(const std::filesystem::path& dir);

}  // namespace pelunox::platform

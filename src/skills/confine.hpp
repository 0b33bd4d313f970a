#pragma once
// Keeping a path named by the model inside a skill folder: the setup agent's
// file tools and the skill tool's output files go through here.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace pelunox::skills {

// The path under `root` that `relative` names (leading "/" removed), or the
// error "Path '<relative>' escapes the skill directory.". Refused: a ".."
// step, and any link on the way that leads outside the root or nowhere.
// Parts that do not exist yet are accepted when their nearest existing
// ancestor lies inside the root.
Result<std::filesystem::path> confine_to_skill(const std::filesystem::path& root, std::string_view relative);

}  // namespace pelunox::skills

#pragma once
// Topping up the default company's skills folder from the tavrin catalogue
// shipped with the program: every catalogue skill the folder does not hold
// yet is copied in (without its runtime environment) and given a setup
// document.

#include <filesystem>
#include <optional>

#include "core/error.hpp"

namespace pelunox::skills {

class SkillManager;

// The catalogue folder: PELUNOX_TAVRIN_SKILLS when it names a folder, else
// "tavrin/skills/skills" beside the program or one or two levels above it.
std::optional<std::filesystem::path> find_tavrin_catalogue();

// Copies the missing skills of `catalogue` into the manager's folder when that
// folder is the default company's under `data_dir`, then reloads the manager;
// the number of skills copied.
unsigned seed_from_catalogue(SkillManager& manager, const std::filesystem::path& data_dir,
                             const std::filesystem::path& catalogue);

// find_tavrin_catalogue and seed_from_catalogue; 0 when there is no catalogue.
unsigned seed_tavrin(SkillManager& manager, const std::filesystem::path& data_dir);

// Copies the folder's entries into `to` (which must exist), leaving out every
// sub-folder named "env"; the first failure ends the copy.
Result<void> copy_dir(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pelunox::skills

#pragma once
// The Secretary's staff folder, "config/ai/staff/secretary" of the data
// directory: created and filled on first use ("staff.toml", "persona.md",
// "brief.md" and an empty "state" folder), moved there from its older place
// "ai/staff/secretary", and never touched again once its "staff.toml"
// exists, so the user's edits survive restarts.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "secretary/core/forward.hpp"

namespace pelunox::secretary::orders {

std::filesystem::path staff_folder(const std::filesystem::path& data_dir);
std::filesystem::path older_staff_folder(const std::filesystem::path& data_dir);

// Makes sure the folder exists (see above); the brief is rendered with
// `boss_number`. Fails only when the folder cannot be made or moved: a move
// that cannot rename copies the whole older folder first and deletes it
// only after every entry was copied.
Result<void> ensure_staff_folder(const std::filesystem::path& data_dir, std::string_view boss_number);

// ensure_staff_folder in the manager's data directory with the default
// company's manager number (run when the manager is made, and by every
// reconciliation).
Result<void> ensure_staff(const SecretaryManager& manager);

}  // namespace pelunox::secretary::orders

#pragma once
// The per-user folders the condenser reads and writes, on Linux after the
// XDG base-directory rules. Each is worked out afresh on every call.

#include <filesystem>
#include <optional>

namespace pelunox::condense::folders {

// The user's home folder: $HOME when set and absolute, else the password
// database entry; nothing when neither is known.
std::optional<std::filesystem::path> home_dir();

// The per-user configuration folder: $XDG_CONFIG_HOME when absolute, else
// ~/.config.
std::optional<std::filesystem::path> config_dir();

// The per-user, non-roaming data folder: $XDG_DATA_HOME when absolute, else
// ~/.local/share.
std::optional<std::filesystem::path> local_data_dir();

}  // namespace pelunox::condense::folders

#pragma once
// The user's folders: the home folder and the XDG base folders.
//
// The home folder is $HOME when it is set and not empty, else the folder the
// password database names for this user; nothing when neither does. Each
// XDG folder is its variable when that holds an absolute path (a relative
// or empty value is ignored, as the XDG base directory rules ask), else its
// place under the home folder; the runtime folder has no such place.

#include <filesystem>
#include <optional>

#include "core/error.hpp"

namespace pelunox::paths {

std::optional<std::filesystem::path> home_folder();

std::optional<std::filesystem::path> data_home();    // XDG_DATA_HOME, ~/.local/share
std::optional<std::filesystem::path> config_home();  // XDG_CONFIG_HOME, ~/.config
std::optional<std::filesystem::path> cache_home();   // XDG_CACHE_HOME, ~/.cache
std::optional<std::filesystem::path> state_home();   // XDG_STATE_HOME, ~/.local/state
std::optional<std::filesystem::path> runtime_dir();  // XDG_RUNTIME_DIR only

// The program's private runtime folder ($XDG_RUNTIME_DIR/pelunox, else
// /tmp/pelunox-<uid>), created 0700 when missing; refused when it is not a
// folder owned by this user (a link, another user's).
Result<std::filesystem::path> private_runtime_dir();

}  // namespace pelunox::paths

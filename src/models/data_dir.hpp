#pragma once
// Where all persistent state lives. Resolved afresh on every call (no cache),
// so every role and service that asks agrees as long as the environment and
// the executable's folder stay the same.

#include <filesystem>

namespace pelunox::models {

// PELUNOX_DATA_DIR when set and not blank; else a writable "data" folder
// beside the executable (a portable copy); else the per-user folder. An
// installed copy ("uninstall.exe" beside the executable, or an executable
// under /usr or /opt) always uses the per-user folder. Never fails.
std::filesystem::path resolve_data_dir();

// $XDG_DATA_HOME/PeluNox, else ~/.local/share/PeluNox; ./.pelunox when no
// home folder is known. Neither created nor probed.
std::filesystem::path default_user_data_dir();

// The running executable's path (from /proc/self/exe); empty when unknown.
std::filesystem::path current_exe();

}  // namespace pelunox::models

#pragma once
// Where all persistent state lives. Resolved afresh on every call (no cache),
// so every role and service that asks agrees as long as the environment and
// the executable's folder stay the same.

#include <filesystem>
#include <string>

namespace pelunox::models {

// The file beside the executable that makes a copy portable: its data in
// the folder "data" beside it.
inline constexpr const char* kPortableMarker = "portable";

// PELUNOX_DATA_DIR when set and not blank; else, with a "portable" file
// beside the executable, the folder "data" beside it (created; the per-user
// folder, with a warning, when it cannot be written); else a writable
// "data" folder that already lies beside the executable (an earlier
// version's, with a line once per process saying how to move it); else
// the per-user folder. Nothing is created beside an executable that is not
// portable. Never fails.
std::filesystem::path resolve_data_dir();

// $XDG_DATA_HOME/pelunox, else ~/.local/share/pelunox; ./.pelunox when no
// home folder is known. Neither created nor probed. The updater keeps its
// state in the same folder.
std::filesystem::path default_user_data_dir();

// The shell command that moves the data folder `from` to `to` as the folder
// itself ("mv -T -- 'from' 'to'"), which fails rather than move it into a
// folder already at `to` that holds anything.
std::string move_command(const std::filesystem::path& from, const std::filesystem::path& to);

// The running executable's path (from /proc/self/exe); empty when unknown.
std::filesystem::path current_exe();

}  // namespace pelunox::models

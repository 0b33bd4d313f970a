#pragma once
// A folder that only its owner may open: the data folder the manager makes
// for itself; and the file mode mask that keeps whatever else the manager
// makes its owner's alone.

#include <filesystem>
#include <string_view>

namespace pelunox::platform {

// Makes `dir` when it is missing: its missing parents as usual, the folder
// itself 0700. An existing folder is left as it is. False when it is not a
// folder afterwards.
bool make_private_dir(const std::filesystem::path& dir);

// The variable through which a manager that starts a manager in its place
// hands on the mask the user started the first one with (its own is 077).
inline constexpr std::string_view kUserUmaskVariable = "PELUNOX_USER_UMASK";

// Sets this process's mask to 077, so that every folder and file it makes
// is its owner's alone, and keeps the mask it had (or the one named by
// kUserUmaskVariable, which is then removed from the environment) for the
// processes it starts. Called once, early, while the process has one thread.
void keep_files_private();

// The mask to give a process this one starts: the one this process was
// started with, or -1 when keep_files_private was never called (the mask is
// then inherited unchanged). Safe between fork and exec.
int user_umask();

}  // namespace pelunox::platform

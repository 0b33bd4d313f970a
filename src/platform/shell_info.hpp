#pragma once
// What the system tells the model about the machine, and the shell family
// of the configured shell (platform::shell_path of platform/process.hpp).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/surface.hpp"

namespace pelunox::platform {

// The shell's file name without its extension, ASCII lower-cased ("bash",
// "pwsh", "cmd"); "sh" when the path has no usable file name.
std::string shell_name();
// "pwsh" or "powershell".
bool is_powershell();
// "cmd".
bool is_cmd();

// Kills the process and its whole tree; every failure is ignored.
void kill_pid_tree(pid_t pid);

// HOME, else USERPROFILE (as set, even empty), else the system's record of
// the user; nothing when none is known.
std::optional<std::filesystem::path> home_dir();

// The environment block of the system prompt (lines joined by line feeds):
// the header, "<env>", "  Platform: linux", "  Shell: NAME", the working
// directory and the home folder when known, "</env>".
std::string env_block(const std::optional<std::filesystem::path>& working_dir);

// "  UI surface: " followed by the surface's label.
std::string ui_surface_line(models::Surface surface);

}  // namespace pelunox::platform

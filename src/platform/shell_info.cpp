#include "platform/shell_info.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/paths.hpp"
#include "platform/proc.hpp"
#include "platform/process.hpp"

namespace pelunox::platform {

namespace fs = std::filesystem;

std::string shell_name()
{
    fs::path p(shell_path());
    auto stem = p.stem().string();
    if (stem.empty())
        return "sh";
    for (auto& c : stem)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return stem;
}

bool is_powershell()
{
    auto n = shell_name();
    return n == "pwsh" || n == "powershell";
}

bool is_cmd()
{
    return shell_name() == "cmd";
}

void kill_pid_tree(pid_t pid)
{
    platform::kill_tree(pid);
}

std::optional<fs::path> home_dir() { return paths::home_folder(); }

std::string env_block(const std::optional<fs::path>& working_dir)
{
    std::string out = "Here is some useful information about the environment you are running in:\n<env>\n";
    out += "  Platform: linux\n";
    out += "  Shell: " + shell_name() + "\n";
    if (working_dir)
        out += "  Working directory: " + working_dir->string() + "\n";
    if (auto home = home_dir())
        out += "  Home directory: " + home->string() + "\n";
    out += "</env>";
    return out;
}

std::string ui_surface_line(models::Surface surface)
{
    std::string_view label;
    switch (surface) {
    case models::Surface::desktop: label = "desktop (browser visible in the app sidebar)"; break;
    case models::Surface::web: label = "web (browser is headless)"; break;
    case models::Surface::cli: label = "cli (browser is headless)"; break;
    case models::Surface::manager: label = "manager (browser is headless)"; break;
    }
    return "  UI surface: " + std::string(label);
}

}  // namespace pelunox::platform

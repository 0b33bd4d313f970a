// The desktop shell module's entry point: the table the executable calls
// through (see main/desktop_shell_abi.hpp).

#include <string>
#include <vector>

#include "desktop/run.hpp"
#include "main/desktop_shell_abi.hpp"
#include "main/single_instance.hpp"
#include "webview2_boot/boot.hpp"

namespace pelunox::desktop {

namespace {

const char* check()
{
    // The shell reads the returned text after this returns.
    static std::string missing;
    auto found = webview2_boot::check();
    if (!found)
        return nullptr;
    missing = std::move(*found);
    return missing.c_str();
}

void show_error(const char* text) { webview2_boot::show_error(text ? text : ""); }

int run_role(int guard_fd, const char* guard_dir, int argc, const char* const* argv, const main::DesktopHost* host)
{
    Guard guard = guard_fd >= 0 ? Guard(guard_fd, guard_dir ? guard_dir : "") : Guard();
    return run(std::move(guard), std::vector<std::string>(argv, argv + argc), *host);
}

}  // namespace

}  // namespace pelunox::desktop

extern "C" const PelunoxDesktopShell* pelunox_desktop_shell()
{
    using namespace pelunox::desktop;
    static const PelunoxDesktopShell table{kDesktopShellAbi, &check, &show_error, &run_role};
    return &table;
}

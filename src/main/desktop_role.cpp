/*
 * Brings the desktop role up to the point where the shell module takes over. run_desktop settles
 * the single-instance question first, then gets the module's function table from load_shell, has
 * it check the display, and passes it the lock, the arguments and the host. A failure to load or a
 * failed check is logged and ends with status 1.
 */
#include "main/desktop_role.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/log_file.hpp"
#include "main/automation_port.hpp"
#include "main/single_instance.hpp"

namespace pelunox::desktop {

namespace {

constexpr loadable::Provider kProviders[] = {
    {"libgdk-3.so.0", "libgtk-3-0"},
    {"libglib-2.0.so.0", "libglib2.0-0"},
    {"libgobject-2.0.so.0", "libglib2.0-0"},
    {"libgio-2.0.so.0", "libglib2.0-0"},
    {"libgmodule-2.0.so.0", "libglib2.0-0"},
};

constexpr std::string_view kWhat = "the desktop window";

}  // namespace

std::span<const loadable::Provider> shell_providers() { return kProviders; }

Result<const PelunoxDesktopShell*> load_shell()
{
    // The static runs the loading once and keeps its result, a failure included: a later call
    // returns the same error without trying again.
    static Result<const PelunoxDesktopShell*> loaded = []() -> Result<const PelunoxDesktopShell*> {
        auto library = TRY(loadable::Library::find(kWhat, kDesktopShellFile, kProviders));
        auto entry = reinterpret_cast<PelunoxDesktopShellEntry>(TRY(library.symbol(kDesktopShellEntryName)));
        const PelunoxDesktopShell* shell = entry();
        // The abi is compared before any function pointer of the table is used, since a table laid
        // out differently could send a call to the wrong place.
        if (!shell || shell->abi != kDesktopShellAbi)
            return fail(fmt::format("{} cannot start: {} belongs to another build of PeluNox; build PeluNox again "
                                    "(make build) or reinstall it",
                                    kWhat, library.file().string()));
        return shell;
    }();
    return loaded;
}

int run_desktop(const std::vector<std::string>& argv, const main::DesktopHost& host)
{
    // A WebDriver server asked for drives the window through the web
    // engine's inspector server on that port, on the loopback interface
    // only (`WebKitWebDriver --target=127.0.0.1:<port>`); set before the
    // engine starts and before any thread of ours reads the environment.
    if (auto automation = main::desktop_automation_port())
        ::setenv("WEBKIT_INSPECTOR_SERVER", fmt::format("127.0.0.1:{}", *automation).c_str(), 1);
    auto guard = ensure(argv);
    auto shell = load_shell();
    if (!shell) {
        log::message_line("pelunox: " + shell.error().message(), log::Level::Error, false);
        return 1;
    }
    if (const char* missing = (*shell)->check()) {
        log::message_line(std::string("pelunox: ") + missing, log::Level::Error, false);
        (*shell)->show_error(missing);
        return 1;
    }
    // The pointers borrow from argv, which outlives the run; no null pointer ends the list, so the
    // shell must go by the count.
    std::vector<const char*> args;
    for (const auto& a : argv)
        args.push_back(a.c_str());
    std::string dir = guard.dir().string();
    int fd = guard.release();
    return (*shell)->run(fd, dir.c_str(), static_cast<int>(args.size()), args.data(), &host);
}

}  // namespace pelunox::desktop

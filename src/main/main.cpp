// The executable's entry: reads the command line and runs one role.

#include <cstdio>
#include <string>
#include <vector>

#include "core/heap.hpp"
#include "main/command_line.hpp"
#include "main/desktop_app.hpp"
#include "main/desktop_role.hpp"
#include "main/roles.hpp"
#include "upgrade/upgrade.hpp"

using namespace pelunox;

namespace {

// The heap arenas of the manager's threads. With one per thread (glibc's
// choice: some thirty on a machine of fifteen cores) the heap held 7.5 MB
// more than at idle a minute after 1,000 turns and the deletion of every
// session, most of it free at the tops of the threads' arenas; with two,
// 3.1 MB; with one, 2.7 MB, but 200 turns at once then took about a third
// longer (2.4-3.4 s against 1.8-2.2 s; two: 2.2-2.3 s), their threads
// waiting on the one arena's lock.
constexpr int kManagerHeapArenas = 2;

}  // namespace

int main(int argc, char** argv)
{
    keep_freed_memory();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = main::parse_command_line(args);
    if (parsed.exit) {
        std::fputs(parsed.exit->out.c_str(), stdout);
        std::fputs(parsed.exit->err.c_str(), stderr);
        return parsed.exit->status;
    }
    const auto& cl = *parsed.run;
    switch (cl.role) {
    case main::Role::Cli:
        return main::run_cli(cl.cli_args, cl.port_given ? std::optional<std::uint16_t>(cl.port) : std::nullopt);
    case main::Role::Manager:
        // Before the runtime starts its threads.
        bound_heap_arenas(kManagerHeapArenas);
        return main::run_manager(cl.host, cl.port);
    case main::Role::Upgrade:
        return upgrade::run();
    case main::Role::Web: return main::run_web(cl.host, cl.port, cl.open_browser);
    case main::Role::Stop:
        return main::stop_manager_entry(cl.port);
    case main::Role::Desktop:
        return desktop::run_desktop(std::vector<std::string>(argv, argv + argc), main::desktop_host());
    }
    return 0;
}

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

int main(int argc, char** argv)
{
    keep_freed_memory();
    limit_heap_arenas();
    // Drops the program path; with argc 3 two arguments remain, and with argc 0 the range is empty
    // rather than starting past its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = main::parse_command_line(args);
    if (parsed.exit) {
        std::fputs(parsed.exit->out.c_str(), stdout);
        std::fputs(parsed.exit->err.c_str(), stderr);
        return parsed.exit->status;
    }
    // The run part is read only once the exit part is known to be empty.
    const auto& cl = *parsed.run;
    switch (cl.role) {
    case main::Role::Cli:
        // Without a port on the command line the cli gets nullopt, and run_cli falls back to 8090.
        return main::run_cli(cl.cli_args, cl.port_given ? std::optional<std::uint16_t>(cl.port) : std::nullopt);
    case main::Role::Manager: return main::run_manager(cl.host, cl.port);
    case main::Role::Upgrade: return upgrade::run();
    case main::Role::Web: return main::run_web(cl.host, cl.port, cl.port_given, cl.open_browser);
    case main::Role::Stop: return main::stop_manager_entry(cl.port, cl.port_given);
    case main::Role::Desktop:
        // Unlike the parser, the shell wants the program path too; the temporary host lives until
        // run_desktop returns.
        return desktop::run_desktop(std::vector<std::string>(argv, argv + argc), main::desktop_host());
    }
    return 0;
}

// The executable's entry: reads the command line and runs one role.

#include <cstdio>
#include <string>
#include <vector>

#include "core/heap.hpp"
#include "main/command_line.hpp"
#include "main/desktop_run.hpp"
#include "main/desktop_single_instance.hpp"
#include "main/roles.hpp"
#include "webview2_boot/boot.hpp"

using namespace pelunox;

int main(int argc, char** argv)
{
    keep_freed_memory();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = entry::parse_command_line(args);
    if (parsed.exit) {
        std::fputs(parsed.exit->out.c_str(), stdout);
        std::fputs(parsed.exit->err.c_str(), stderr);
        return parsed.exit->status;
    }
    const auto& cl = *parsed.run;
    switch (cl.role) {
    case entry::Role::Cli:
        return entry::run_cli(cl.cli_args);
    case entry::Role::Manager:
        return entry::run_manager(cl.host, cl.port);
    case entry::Role::Upgrade:
        std::fputs("pelunox upgrade: the self-update is not built yet\n", stderr);
        return 1;
    case entry::Role::Web:
        return entry::run_web(cl.host, cl.port, cl.open_browser);
    case entry::Role::Stop:
        return entry::stop_manager_entry(cl.port);
    case entry::Role::Desktop: {
        // A second start hands its arguments to the running window and
        // ends here; the web view runtime is checked before anything else.
        std::vector<std::string> argv_all(argv, argv + argc);
        auto guard = single_instance_guard::ensure(argv_all);
        webview2_boot::ensure();
        return desktop::run(std::move(guard), argv_all);
    }
    }
    return 0;
}

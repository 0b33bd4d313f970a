#include "cli/live/writer.hpp"
#include "cli/subcommands.hpp"

namespace pelunox::cli::cmd {

// The sign-in needs the maker service's client in this process; until it is
// wired here the word says so.
int cmd_auth(const std::vector<std::string>& words)
{
    (void)words;
    live::to_stderr("error: `pelunox cli auth` is not part of this build yet.\n");
    return 1;
}

}  // namespace pelunox::cli::cmd

#include "cli/live/writer.hpp"
#include "cli/subcommands.hpp"

namespace pelunox::cli::cmd {

// The MCP listing and the sign-in need their services' clients in this
// process; until they are wired here the words say so.
int cmd_mcp()
{
    live::to_stderr("pelunox: `pelunox cli mcp` is not part of this build yet; the MCP servers are listed in the "
                    "app's settings.\n");
    return 2;
}

int cmd_auth(const std::vector<std::string>& words)
{
    (void)words;
    live::to_stderr("pelunox: `pelunox cli auth` is not part of this build yet.\n");
    return 2;
}

}  // namespace pelunox::cli::cmd

/*
 * Connects the declared MCP servers and prints them to standard output. cmd_mcp waits in block_on
 * until connect_all is done, because the status and the tool list are read from the manager
 * afterwards. The listing is built as one string and written in a single call.
 */
#include <algorithm>

#include "cli/live/writer.hpp"
#include "cli/runtime.hpp"
#include "cli/style/style.hpp"
#include "cli/subcommands.hpp"
#include "cli/term_text.hpp"
#include "mcp/client.hpp"
#include "mcp/manager.hpp"
#include "services/turn_services.hpp"

namespace pelunox::cli::cmd {

namespace {

// The coroutine holds its own shared_ptr, which keeps the manager alive while ensure_connected is
// suspended.
boost::asio::awaitable<void> connect_all(std::shared_ptr<mcp::McpManager> manager)
{
    co_await manager->ensure_connected();
}

}  // namespace

// Connects every declared MCP server once, from this process, and lists the
// servers in byte order with their status and the tool names the agent sees.
int cmd_mcp()
{
    CommandRuntime runtime;
    chat::ChatRuntime state = api_state();
    auto manager = state.services->mcp;
    block_on(connect_all(manager));
    std::string dir = (state.services->data_dir / "config" / "ai" / "mcp").string();
    auto names = manager->server_names();
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        live::to_stdout("No MCP servers declared. Drop a `<server>.toml` (JSON-RPC stdio or HTTP) into " + dir +
                        " to register one.\nMCP tool calls surface as mcp_<server>_<tool> once connected.\n");
        return 0;
    }
    bool console = style::out_is_tty();
    std::string out = "MCP servers (configs in " + dir + "):\n";
    for (const auto& name : names) {
        out += "  - " + for_terminal(name, console) + "  [" +
               for_terminal(manager->server_status(name).display(), console) + "]\n";
        // A server without a client shows just its status line, with no tools under it.
        if (auto client = manager->client(name))
            for (const auto& tool : client->tool_definitions())
                out += "      " + for_terminal(tool.name, console) + "\n";
    }
    live::to_stdout(out);
    return 0;
}

}  // namespace pelunox::cli::cmd

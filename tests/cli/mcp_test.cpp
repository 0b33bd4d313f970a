// `pelunox cli mcp` against real servers: the npm filesystem and memory
// servers over stdio, the SDK test server over streamable HTTP, and a
// server that exits at once; a disabled file is not listed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../mcp/harness.hpp"
#include "run_program.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::cli::testing {
namespace {

namespace fs = std::filesystem;

// The parent directories come first because an ofstream does not create them. The stream is a
// temporary, closed at the end of its statement, so the text is in the file before a later
// run_program reads it.
void write(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(CliMcp, ListsServersWithLiveStatusAndToolNames)
{
    test::TempDir data;
    std::map<std::string, std::string> env{{"PELUNOX_DATA_DIR", data.path().string()}};
    // Runs before any server file is written, so it takes the empty case. The extra argument must
    // change neither the status nor the message.
    auto none = run_program(CLI_DRIVER, {"mcp", "extra"}, env);
    fs::path dir = data.path() / "config" / "ai" / "mcp";
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No MCP servers declared. Drop a `<server>.toml` (JSON-RPC stdio or HTTP) into " +
                            dir.string() + " to register one.\nMCP tool calls surface as mcp_<server>_<tool> once "
                            "connected.\n");

    // Has to exist before web.toml is written, which needs its URL, and lives to the end of the
    // test so that the program can connect to it.
    mcp::test::NodeTestServer web;
    std::string peers = mcp::test::kPeers;
    fs::create_directories(data.path() / "root");
    write(dir / "files.toml", "name = \"files\"\ntype = \"stdio\"\ncommand = \"node\"\nargs = [\"" + peers +
                                  "/node_modules/.bin/mcp-server-filesystem\", \"" + (data.path() / "root").string() +
                                  "\"]\n");
    // This file has no name key, so the listed name Memory, capital included, has to come from the
    // file name.
    write(dir / "Memory.toml", "type = \"stdio\"\ncommand = \"node\"\nargs = [\"" + peers +
                                   "/node_modules/.bin/mcp-server-memory\"]\n");
    write(dir / "web.toml", "name = \"web\"\ntype = \"http\"\nurl = \"" + web.url("/mcp") + "\"\n");
    // /bin/false exits without answering: the server must be listed as disconnected while the
    // program itself still ends with status 0.
    write(dir / "dies.toml", "name = \"dies\"\ntype = \"stdio\"\ncommand = \"/bin/false\"\n");
    write(dir / "off.toml.disabled", "name = \"off\"\ntype = \"stdio\"\ncommand = \"/bin/false\"\n");

    auto r = run_program(CLI_DRIVER, {"mcp"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    // Drops whatever was printed before the heading. If the heading is missing, find gives npos
    // and substr throws, which fails the test.
    auto listing = r.out.substr(r.out.find("MCP servers (configs in " + dir.string() + "):\n"));
    // Gives one server's line without its newline, or an empty string when it is not listed, so
    // that starts_with below fails instead of substr throwing.
    auto server_line = [&](const std::string& name) {
        auto at = listing.find("  - " + name + "  [");
        return at == std::string::npos ? std::string() : listing.substr(at, listing.find('\n', at) - at);
    };
    // Byte order: upper case first.
    EXPECT_LT(listing.find("  - Memory"), listing.find("  - dies"));
    EXPECT_LT(listing.find("  - dies"), listing.find("  - files"));
    // A missing right-hand name would pass here, as npos is the largest value; the server_line
    // checks below catch that.
    EXPECT_LT(listing.find("  - files"), listing.find("  - web"));
    EXPECT_EQ(listing.find("off"), std::string::npos);
    EXPECT_TRUE(server_line("files").starts_with("  - files  [connected (")) << listing;
    EXPECT_TRUE(server_line("Memory").starts_with("  - Memory  [connected (")) << listing;
    EXPECT_TRUE(server_line("web").starts_with("  - web  [connected (")) << listing;
    EXPECT_TRUE(server_line("dies").starts_with("  - dies  [disconnected (")) << listing;
    // The newlines and the indent make this match a whole line, so a longer tool name would not
    // pass.
    EXPECT_NE(listing.find("\n      mcp_files_list_directory\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\n      mcp_Memory_read_graph\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\n      mcp_web_echo\n"), std::string::npos) << listing;
    EXPECT_NE(r.err.find("mcp: server 'dies' failed to connect (transport stdio): "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace pelunox::cli::testing

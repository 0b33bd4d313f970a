// Offered MCP tool names: valid for every provider, unique, routed back.

#include <gtest/gtest.h>

#include <regex>

#include "mcp/tool_names.hpp"

namespace pelunox::mcp {
namespace {

TEST(McpOfferedNames, Table)
{
    const std::string seventy(70, 't');
    struct Case {
        std::string server, tool, offered;
    };
    ToolNameTable table;
    std::vector<Case> cases{
        {"files", "read_file", "mcp_files_read_file"},
        {"my server", "get-data", "mcp_my_server_get_data"},
        {"na\xC3\xAFve", "t", "mcp_na_ve_t"},
        {" ", " ", "mcp____"},
        {"git", "hub_list", "mcp_git_hub_list"},
        {"git_hub", "list", "mcp_git_hub_list_2"},  // collision: never offered twice
        {"git.hub", "list", "mcp_git_hub_list_3"},
        {"s", seventy, fit_tool_name("mcp_s_" + seventy)},
    };
    for (auto& c : cases) {
        EXPECT_EQ(table.add(c.server, c.tool), c.offered) << c.server << "/" << c.tool;
        auto route = table.find(c.offered);
        ASSERT_TRUE(route);
        EXPECT_EQ(route->server, c.server);
        EXPECT_EQ(route->tool, c.tool);
    }
    EXPECT_FALSE(table.find("mcp_unknown_x"));

    const std::string long_name = fit_tool_name("mcp_s_" + seventy);
    EXPECT_EQ(long_name.size(), 64u);
    EXPECT_TRUE(std::regex_match(long_name, std::regex("mcp_s_t+_[0-9a-f]{8}")));
    // Two long names differing only past the cut stay apart.
    EXPECT_NE(fit_tool_name("mcp_s_" + seventy + "a"), fit_tool_name("mcp_s_" + seventy + "b"));
    EXPECT_EQ(fit_tool_name("short"), "short");
}

}  // namespace
}  // namespace pelunox::mcp

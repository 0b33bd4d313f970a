// Offered MCP tool names: valid for every provider, unique, routed back.

#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "mcp/manager.hpp"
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

// What one server's tools put before the model is capped: each description
// and schema, and the server's total; the cut is said in the description
// and ends on a whole character.
namespace pelunox::mcp {
namespace {

TEST(McpOfferedCaps, DescriptionsSchemasAndTheServersTotal)
{
    Json wide = {{"type", "object"}, {"required", {"a"}}};
    for (int i = 0; i < 300; ++i)
        wide["properties"]["p" + std::to_string(i)] = {{"type", "integer"}, {"description", std::string(50, 'x')}};
    wide["properties"]["a"] = {{"type", "string"}, {"enum", Json::array({"x", "y"})}};

    size_t used = 0;
    llm::ToolDef small{"mcp_s_small", "[MCP s] Small", Json{{"type", "object"}}};
    EXPECT_FALSE(cap_offered_tool(small, used));
    EXPECT_EQ(small.description, "[MCP s] Small");
    EXPECT_EQ(used, small.description.size() + small.parameters.dump().size());

    std::string accents;
    for (int i = 0; i < 5000; ++i)
        accents += "\xC3\xA9";  // two bytes each: no cut lands between them
    llm::ToolDef long_text{"mcp_s_long", accents, wide};
    EXPECT_TRUE(cap_offered_tool(long_text, used));
    const std::string kept = long_text.description.substr(0, long_text.description.find(" [cut: "));
    EXPECT_LE(kept.size(), kMaxToolDescription);
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_TRUE(long_text.description.ends_with(fmt::format(
        "[cut: description cut to {} of 10000 bytes; parameter schema of {} bytes cut to the parameter names]",
        kept.size(), wide.dump().size())));
    EXPECT_LE(long_text.parameters.dump().size(), kMaxToolSchema);
    EXPECT_EQ(long_text.parameters["properties"]["a"], (Json{{"type", "string"}}));
    EXPECT_EQ(long_text.parameters["required"], Json({"a"}));

    // Past the server's total, the further tools keep a line and the
    // parameter names only.
    used = kMaxServerOffer;
    llm::ToolDef late{"mcp_s_late", std::string(1000, 'l'), wide};
    EXPECT_TRUE(cap_offered_tool(late, used));
    EXPECT_TRUE(late.description.starts_with(std::string(200, 'l') + " [cut: this server's tools passed 65536 bytes"))
        << late.description;
    EXPECT_GE(late.parameters["properties"].size(), 200u);
    EXPECT_TRUE(late.parameters["properties"].contains("a"));
}

}  // namespace
}  // namespace pelunox::mcp

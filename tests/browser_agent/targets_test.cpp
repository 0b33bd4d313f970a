// Element targets and capability descriptions of the engine interface.

#include <gtest/gtest.h>

#include "browser_agent/adapter/backend.hpp"

namespace pelunox::browser_agent::adapter {
namespace {

TEST(EngineTargets, ElementNumbers)
{
    struct Case {
        std::string_view target;
        std::optional<std::size_t> number;
    };
    const Case cases[] = {
        {"12", 12},    {"[12]", 12},   {"@12", 12},         {" [@7] ", 7}, {"[[3", 3},
        {"12abc", 12}, {"7]", 7},      {"0", 0},            {"@[3]", {}},  {"#main", {}},
        {"css:#a", {}}, {"[ 12]", {}}, {"", {}},            {"[@", {}},
        {"123456789012345678901234", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_target_index(c.target), c.number) << c.target;
}

TEST(EngineTargets, SelectorTargets)
{
    EXPECT_EQ(split_css_target("css:  #login  "), "#login");
    EXPECT_EQ(split_css_target(" css: a.b "), "a.b");
    EXPECT_EQ(split_css_target("CSS:#login"), std::nullopt);
    EXPECT_EQ(split_css_target("css:   "), std::nullopt);
    EXPECT_EQ(split_css_target("#login"), std::nullopt);
}

TEST(EngineTargets, CapabilityDescriptions)
{
    EXPECT_EQ(describe_capabilities({}), "native WebView");
    EXPECT_EQ(describe_capabilities({.multi_tab = true, .screenshots = true}), "multi-tab, screenshots");
    EXPECT_EQ(describe_capabilities({true, true, true, true}),
              "paint-order filtering, accessibility tree, multi-tab, screenshots");
}

}  // namespace
}  // namespace pelunox::browser_agent::adapter

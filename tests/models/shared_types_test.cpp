#include <gtest/gtest.h>

#include "models/agent_write_request.hpp"
#include "models/surface.hpp"

using namespace pelunox;
using namespace pelunox::models;

TEST(Surface, ParseTable)
{
    const std::pair<const char*, Surface::Value> cases[] = {
        {" WEB ", Surface::web},     {"Manager", Surface::manager}, {"cli", Surface::cli},
        {"browser", Surface::desktop}, {"", Surface::desktop},        {"desktop", Surface::desktop},
        {"w eb", Surface::desktop},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(Surface::parse(text), want) << text;
    EXPECT_EQ(Surface{}, Surface::desktop);
}

TEST(BrowserDisplay, ParseTable)
{
    const std::pair<const char*, std::optional<BrowserDisplay::Value>> cases[] = {
        {"Sidebar-Docked", BrowserDisplay::docked}, {"sidebar", BrowserDisplay::docked},
        {" docked\t", BrowserDisplay::docked},      {"HEADLESS", BrowserDisplay::hidden},
        {"hidden", BrowserDisplay::hidden},         {"undocked", BrowserDisplay::window},
        {"Window", BrowserDisplay::window},         {"floating", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        auto got = BrowserDisplay::parse(text);
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (want) {
            EXPECT_EQ(*got, *want) << text;
        }
    }
    EXPECT_EQ(BrowserDisplay(BrowserDisplay::hidden).text(), "hidden");
}

TEST(AgentWriteRequest, ReadsTheBodyStrictly)
{
    auto a = AgentWriteRequest::from_body(R"({"name":"helper","other":1})");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, AgentWriteRequest{.name = "helper"});

    const std::pair<const char*, const char*> refused[] = {
        {R"({"title":"t"})", "name"},
        {R"({"name":"a","name":"b"})", "name"},
        {R"({"name":"a","body":5})", "body"},
        {R"({"name":"a","mode":null})", "mode"},
    };
    for (const auto& [text, member] : refused) {
        auto r = AgentWriteRequest::from_body(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().to_string().find(std::string("`") + member + "`"), std::string::npos)
            << r.error().to_string();
    }
}

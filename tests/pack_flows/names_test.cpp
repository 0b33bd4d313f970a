// The slug rule of pack ids and folders, and the header form of export
// warnings.

#include <string>

#include <gtest/gtest.h>

#include "pack_flows/names.hpp"

using namespace pelunox;

TEST(PackSlug, Table)
{
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{{"My Team!", "my-team"},
                                           {"Sales & Ops", "sales---ops"},
                                           {"  Front_Desk-2 ", "front_desk-2"},
                                           {"--x--", "x"},
                                           {"Caf\u00e9 Bar", "caf--bar"},
                                           {"\u0641\u0631\u0648\u0634 shop", "shop"}})
        EXPECT_EQ(pack_flows::slug(c.in), c.out) << c.in;
    // Nothing left: a fresh random id on every call.
    const auto a = pack_flows::slug("\u0641\u0631\u0648\u0634");
    const auto b = pack_flows::slug("!!!");
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(PackHeaderValue, EncodesWhatAHeaderCannotCarry)
{
    EXPECT_EQ(pack_flows::header_value("files/w/a.md; b"), "files/w/a.md; b");
    EXPECT_EQ(pack_flows::header_value("100% \u0633\n"), "100%25 %D8%B3%0A");
}

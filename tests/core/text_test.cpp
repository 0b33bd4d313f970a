// The byte-level text helpers of the core: ASCII syntax inside UTF-8 text,
// and UTF-8 structure and character cuts.

#include <gtest/gtest.h>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

using namespace pelunox;

TEST(CoreText, AsciiHelpersLeaveOtherBytesAlone)
{
    EXPECT_EQ(ascii_trim(" \t\n\v\f\r x y \r\n"), "x y");
    EXPECT_EQ(ascii_trim("   "), "");
    // U+00A0 (no-break space) is not ASCII white space.
    EXPECT_EQ(ascii_trim("\xC2\xA0x "), "\xC2\xA0x");
    EXPECT_EQ(ascii_lower("AbZ-\xC3\x89"), "abz-\xC3\x89");

    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10},
                                           {'F', 15}, {'g', -1}, {'/', -1}, {':', -1}, {'\xC3', -1}};
    for (auto [c, v] : digits)
        EXPECT_EQ(hex_digit_value(c), v) << c;
}

TEST(CoreText, Utf8StructureAndCuts)
{
    const std::pair<std::string_view, bool> texts[] = {
        {"", true},
        {"plain", true},
        {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x80", true},
        {"\x80", false},              // continuation byte alone
        {"\xD8", false},              // lead byte at the end
        {"\xE2\x82x", false},         // sequence cut by an ASCII byte
        {"\xF8\x80\x80\x80\x80", false},  // no such lead byte
    };
    for (auto [text, ok] : texts)
        EXPECT_EQ(utf8_well_formed(text), ok) << testing::PrintToString(std::string(text));

    EXPECT_EQ(utf8_first_chars("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 2), "\xD8\xB3\xD9\x84");
    EXPECT_EQ(utf8_first_chars("ab\xF0\x9F\x98\x80" "c", 3), "ab\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_first_chars("abc", 10), "abc");
    EXPECT_EQ(utf8_first_chars("abc", 0), "");
}

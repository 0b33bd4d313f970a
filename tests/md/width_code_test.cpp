// Display widths (against glibc's wcwidth), the code highlighter and the
// theme colours.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>

#include "md/code/highlighter.hpp"
#include "md/color/rgba8.hpp"
#include "unicode/width.hpp"

using namespace pelunox;
using md::code::Highlighter;
using md::code::Kind;
using md::code::Token;
using md::color::Rgba8;

namespace {

TEST(Width, Characters)
{
    // Several pairs sit on either side of a range's edge, where an off-by-one in the table would
    // show: U+D7A3 is 2 and U+D7A4 is 1, U+3FFFD is 2 and U+3FFFE is 1.
    const std::pair<char32_t, unsigned> cases[] = {
        {U'a', 1},     {U' ', 1},     {0x00A0, 1},  {0x0009, 0},  {0x001B, 0},  {0x007F, 0},  {0x0085, 0},
        {0x0301, 0},   {0x200D, 0},   {0xFE0F, 0},  {0xFEFF, 0},  {0x4E2D, 2},  {0xAC00, 2},  {0xD7A3, 2},
        {0xD7A4, 1},   {0xFF21, 2},   {0xFF61, 1},  {0x1F600, 2}, {0x1F4A1, 2}, {0x1F6D1, 2}, {0x2764, 1},
        {0x26A0, 1},   {0x2757, 1},   {0x24D8, 1},  {0x2500, 1},  {0x2E80, 2},  {0x303F, 1},  {0x3040, 1},
        {0x3041, 2},   {0x3FFFD, 2},  {0x3FFFE, 1}, {0x10FFFF, 1},
    };
    for (auto [c, w] : cases)
        EXPECT_EQ(unicode::char_width(c), w) << std::hex << static_cast<unsigned>(c);
}

TEST(Width, Strings)
{
    EXPECT_EQ(unicode::str_width(""), 0u);
    EXPECT_EQ(unicode::str_width("a\u0301"), 1u);
    EXPECT_EQ(unicode::str_width("中文"), 4u);
    // The width is a plain sum over code points: the thumb and its skin tone count 2 each,
    // although a terminal may draw them as one picture.
    EXPECT_EQ(unicode::str_width("\U0001F44D\U0001F3FD"), 4u);
    // Escape sequences are not recognised. The ESC characters count 0 and the rest is text: 3 for
    // "[1m", 2 for "hi", 3 for "[0m".
    EXPECT_EQ(unicode::str_width("\x1b[1mhi\x1b[0m"), 8u);
    EXPECT_EQ(unicode::str_width("a\xff\xc3"), 3u);  // malformed bytes count as U+FFFD
}

// The table against glibc on the ranges it covers. glibc differs by design
// only for pictographs it draws narrow (the table treats the whole emoji
// block as wide) and for six combining marks inside wide blocks.
TEST(Width, AgreesWithGlibcOnTheTableRanges)
{
    // wcwidth answers by the current LC_CTYPE; in the plain C locale it would reject the
    // characters compared here. The change holds for the whole process.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x200B, 0x200F},
        {0x202A, 0x202E}, {0x2060, 0x2064}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0x1100, 0x115F},
        {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
        {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1FAFF}, {0x20000, 0x3FFFD},
    };
    const char32_t combining_in_wide[] = {0x302A, 0x302B, 0x302C, 0x302D, 0x3099, 0x309A};
    size_t compared = 0;
    for (auto [from, to] : ranges) {
        for (char32_t c = from; c <= to; ++c) {
            const int glibc = wcwidth(static_cast<wchar_t>(c));
            if (glibc < 0)
                continue;  // unassigned
            if (std::find(std::begin(combining_in_wide), std::end(combining_in_wide), c) !=
                std::end(combining_in_wide))
                continue;
            // Only the narrow answers of this block are passed over; where glibc says 2, the table
            // must say 2 as well.
            if (c >= 0x1F300 && c <= 0x1FAFF && glibc == 1)
                continue;
            ++compared;
            EXPECT_EQ(static_cast<int>(unicode::char_width(c)), glibc) << std::hex << static_cast<unsigned>(c);
        }
    }
    // Guards against an empty success: if glibc rejected nearly everything, the loop would skip it
    // all and no comparison could fail. The last range alone spans 131070 code points.
    EXPECT_GT(compared, 100000u);
}

// The highlighter is taken by reference because an open block comment is state that the next line
// has to see.
std::vector<Token> tokens(Highlighter& h, std::string_view line) { return h.line(line); }

TEST(Highlighter, LanguageKeys)
{
    struct KeyCase {
        const char* info;
        const char* same_as;  // a key with the same description, or null for none
        bool diff;
    };
    // Case, outer spaces and anything after a comma do not change the key. "diff" and "diff x"
    // reach the same rules, but only the bare word switches on diff mode.
    const KeyCase cases[] = {
        {" Rust ", "rs", false},       {"rust,ignore", "rs", false}, {"js.erb", "c", false},
        {"shell-session", "sh", false}, {"objective-c", nullptr, false}, {"diff", "patch", true},
        {"PATCH", "patch", true},      {"diff x", "patch", false},  {"python\t3", nullptr, false},
        {"", nullptr, false},          {"averylongkey", nullptr, false},
    };
    for (const KeyCase& k : cases) {
        Highlighter h(k.info);
        EXPECT_EQ(h.rules(), k.same_as ? md::code::find_language(k.same_as) : nullptr) << k.info;
        EXPECT_EQ(h.diff(), k.diff) << k.info;
    }
}

TEST(Highlighter, Lines)
{
    struct LineCase {
        const char* lang;
        const char* line;
        std::vector<Token> tokens;
    };
    // Edge cases in the rows: an escaped quote does not end a string, and an unclosed string runs
    // to the end of the line. A number starts only outside a word, so x1 is plain while 1st is a
    // number. SQL keywords match in all upper or all lower case, not mixed. An empty line gives
    // one empty plain token for an unknown language but no token for a known one.
    const LineCase cases[] = {
        {"rust", "let x = 42; // answer",
         {{Kind::Keyword, "let"}, {Kind::Plain, " x = "}, {Kind::Number, "42"}, {Kind::Plain, "; "},
          {Kind::Comment, "// answer"}}},
        {"python", "print('a # b')  # c",
         {{Kind::Plain, "print("}, {Kind::Str, "'a # b'"}, {Kind::Plain, ")  "}, {Kind::Comment, "# c"}}},
        {"py", "'it\\'s' \"abc", {{Kind::Str, "'it\\'s'"}, {Kind::Plain, " "}, {Kind::Str, "\"abc"}}},
        {"c", "x1 _1 1st 0x1F", {{Kind::Plain, "x1 _1 "}, {Kind::Number, "1st"}, {Kind::Plain, " "}, {Kind::Number, "0x1F"}}},
        {"sql", "SELECT select Select", {{Kind::Keyword, "SELECT"}, {Kind::Plain, " "}, {Kind::Keyword, "select"}, {Kind::Plain, " Select"}}},
        {"go", "var s string = `raw`", {{Kind::Keyword, "var"}, {Kind::Plain, " s "}, {Kind::Type, "string"}, {Kind::Plain, " = "}, {Kind::Str, "`raw`"}}},
        {"sh", "echo a#b", {{Kind::Keyword, "echo"}, {Kind::Plain, " a"}, {Kind::Comment, "#b"}}},
        {"html", "<!-- x --><b>", {{Kind::Comment, "<!-- x -->"}, {Kind::Plain, "<b>"}}},
        {"unknown", "let x", {{Kind::Plain, "let x"}}},
        {"unknown", "", {{Kind::Plain, ""}}},
        {"rust", "", {}},
        {"diff x", "x 1", {{Kind::Plain, "x "}, {Kind::Number, "1"}}},
        {"rust", "é = 1", {{Kind::Plain, "é = "}, {Kind::Number, "1"}}},
    };
    for (const LineCase& c : cases) {
        // A new highlighter for each case, so that no comment state passes from one row to the
        // next.
        Highlighter h(c.lang);
        EXPECT_EQ(tokens(h, c.line), c.tokens) << c.lang << ": " << c.line;
    }
    Highlighter diff("diff");
    // In diff mode a line is one token, marker included. The file headers begin with the same
    // signs as removed and added lines, so the longer prefixes have to be tested first.
    const std::pair<const char*, Kind> diff_lines[] = {{"--- a/file", Kind::Comment}, {"-x", Kind::Removed},
                                                      {"+++ b/file", Kind::Comment}, {"@@ -1 +1 @@", Kind::Keyword},
                                                      {"+y", Kind::Added},           {" same", Kind::Plain},
                                                      {"", Kind::Plain}};
    for (auto [line, kind] : diff_lines)
        EXPECT_EQ(tokens(diff, line), (std::vector<Token>{{kind, line}})) << line;
}

TEST(Highlighter, BlockCommentsCarryAcrossLines)
{
    // One highlighter serves the whole test, and the order of the calls matters: each expectation
    // depends on the state left by the line before.
    Highlighter h("c");
    EXPECT_EQ(tokens(h, "a /* b"), (std::vector<Token>{{Kind::Plain, "a "}, {Kind::Comment, "/* b"}}));
    EXPECT_TRUE(h.in_block());
    // An empty line inside a comment yields no token and leaves the comment open.
    EXPECT_TRUE(tokens(h, "").empty());
    EXPECT_TRUE(h.in_block());
    EXPECT_EQ(tokens(h, "still"), (std::vector<Token>{{Kind::Comment, "still"}}));
    EXPECT_EQ(tokens(h, "c */ d"), (std::vector<Token>{{Kind::Comment, "c */"}, {Kind::Plain, " d"}}));
    EXPECT_FALSE(h.in_block());
}

TEST(Colour, HexAndBlending)
{
    EXPECT_EQ(Rgba8::from_hex_str(" #ff8800 "), (Rgba8{255, 136, 0, 255}));
    // Three digits are doubled, so a becomes aa, which is 170; without alpha digits the colour is
    // opaque.
    EXPECT_EQ(Rgba8::from_hex_str("abc"), (Rgba8{170, 187, 204, 255}));
    EXPECT_EQ(Rgba8::from_hex_str("11223344"), (Rgba8{17, 34, 51, 68}));
    for (const char* bad : {"#12345", "#ggg", "", "#", "##abc", "12 345"})
        EXPECT_FALSE(Rgba8::from_hex_str(bad)) << bad;

    const Rgba8 black{0, 0, 0, 0}, white{255, 255, 255, 255};
    // All four channels are mixed, alpha too, and rounded: 127.5 becomes 128.
    EXPECT_EQ(black.mix(white, 0.5f), (Rgba8{128, 128, 128, 128}));
    // An amount outside 0 to 1 is clamped, so -1 keeps the first colour and 2 gives the second.
    EXPECT_EQ(black.mix(white, -1.0f), black);
    EXPECT_EQ(black.mix(white, 2.0f), white);
    EXPECT_EQ((Rgba8{10, 20, 30, 40}).mix({20, 40, 60, 80}, 0.25f), (Rgba8{13, 25, 38, 50}));
    EXPECT_EQ((Rgba8{200, 100, 50, 7}).darken(0.5f), (Rgba8{100, 50, 25, 7}));
    // Each colour channel moves halfway to 255, as in 200 + 55 × 0.5 = 227.5, rounded to 228;
    // alpha stays 7.
    EXPECT_EQ((Rgba8{200, 100, 50, 7}).lighten(0.5f), (Rgba8{228, 178, 153, 7}));
    EXPECT_EQ((Rgba8{200, 100, 50, 7}).lighten(0.0f), (Rgba8{200, 100, 50, 7}));
}

}  // namespace

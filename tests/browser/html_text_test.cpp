/*
 * Pins the exact strings returned by the helpers that turn HTML into text, shorten it, split it
 * into tokens and format search listings. The HTML helpers share one signature, so their cases
 * form a table run by a single loop; the other functions have tests of their own. Everything works
 * on strings in memory, and no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include "browser/html_text.hpp"
#include "browser/search_format.hpp"

using namespace pelunox;
using namespace pelunox::browser;

namespace {

struct TextCase {
    const char* name;
    std::string (*fn)(std::string_view);
    std::string input;
    std::string expected;
};

// Unescaping handles "&amp;" before "&lt;", so "&amp;lt;" ends as "<". Entity names are matched
// with their case, and both dashes become a plain hyphen. strip_tags puts a space for a tag and
// keeps runs of spaces, which html_to_text then collapses.
TEST(HtmlText, HelpersFollowTheirPatternsToTheCharacter)
{
    // A dropped block may open with one name and close with another: "<script>" ends at
    // "</style>", leaving "b c". The opening name matches as a prefix but the closing one must be
    // exact, so "<header>" opens a head block that "</header>" does not close; it runs on to
    // "</script>" and leaves "y".
    const std::vector<TextCase> cases = {
        {"unescape twice-escaped", unescape, "&amp;lt;b&amp;gt;", "<b>"},
        {"unescape table", unescape, "&quot;&#39;&#x27;&nbsp;&ndash;&mdash;&#47;", "\"'' --/"},
        {"unescape leaves others", unescape, "&hellip;&#8217;&AMP;&Amp;", "&hellip;&#8217;&AMP;&Amp;"},
        {"strip tags", strip_tags, "a<b>c</b>d", "a c d"},
        {"strip lone lt", strip_tags, "a < b &amp; c", "a < b & c"},
        {"strip empty tag kept", strip_tags, "a<>b", "a<>b"},
        {"strip multiline tag", strip_tags, "a<p\nclass=x>b", "a b"},
        {"strip keeps nbsp pair", strip_tags, "a&nbsp;&nbsp;b", "a  b"},
        {"collapse", collapse, " \t a\n\r\n\u00a0 b  ", "a b"},
        {"collapse empty", collapse, " \n ", ""},
        {"to_text entities", html_to_text, "<p>Fish &amp; chips</p><p>two</p>", "Fish & chips two"},
        {"to_text crossed block", html_to_text, "<script>a</style>b</script>c", "b c"},
        {"to_text comments", html_to_text, "a<!-- x <b> -->b", "a b"},
        {"to_text head and scripts only", html_to_text, "<head><title>t</title></head><script>x</script>", ""},
        {"to_text header opens a block", html_to_text, "<header>h</header>x<script>s</script>y", "y"},
        {"to_text unclosed block kept", html_to_text, "<script>never closed", "never closed"},
        {"to_text case of names", html_to_text, "<SCRIPT type=x>a</Script>b", "b"},
        {"to_text closing needs exact name", html_to_text, "<svg>a</svgx>b</svg>c", "c"},
        {"to_text nbsp", html_to_text, "a&nbsp;&nbsp;b", "a b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.input), c.expected) << c.name;
}

TEST(HtmlText, TruncateCountsCharacters)
{
    // The ellipsis comes on top of the limit, so a limit of 3 can give four characters. It appears
    // when something was cut, hence not for an empty string at limit 0.
    EXPECT_EQ(browser::truncate("abcd", 3), "abc\u2026");
    EXPECT_EQ(browser::truncate("abc", 3), "abc");
    EXPECT_EQ(browser::truncate("a", 0), "\u2026");
    EXPECT_EQ(browser::truncate("", 0), "");
    // Nine Persian letters cut to four keep eight bytes and the ellipsis.
    EXPECT_EQ(browser::truncate("سلامدنیاخو", 4), "سلام\u2026");
    EXPECT_EQ(truncate_text("سلام", 4), "سلام");
}

TEST(HtmlText, SignificantTokens)
{
    // Tokens are lower-cased, split at punctuation and kept from four bytes up: "Next.js" gives
    // "next", while "js", "app" and "dom" are too short.
    EXPECT_EQ(significant_tokens("The Next.js App Router"), (std::set<std::string>{"next", "router"}));
    // A two-letter Persian word is 4 bytes; one CJK character is 3.
    EXPECT_EQ(significant_tokens("ما 中 REACT_dom"), (std::set<std::string>{"ما", "react"}));
    EXPECT_TRUE(significant_tokens("a b-c").empty());
}

TEST(SearchFormat, QuotedQuery)
{
    // The NUL case passes its length, since a plain literal would end at the NUL and test just
    // "a". Invisible characters come out as their code point in hex.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\b)", R"("a\\b")"},
        {"it's", R"("it's")"},
        {"t\tr\rn\n", R"("t\tr\rn\n")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"سلام", "\"سلام\""},
        // Persian vowel signs are combining marks (Grapheme_Extend).
        {"بَ", R"("ب\u{64e}")"},
        {"\u200b\x7f", R"("\u{200b}\u{7f}")"},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(quote_query(query), expected) << query;
}

TEST(SearchFormat, GoldenListings)
{
    EXPECT_EQ(format_search_results("q", "bing-rss", {}), "Search results for \"q\" (engine: bing-rss, 0 of 0):\n");

    std::vector<SearchResult> hits;
    // Twelve hits against a listing limit of eight. Just the second has a snippet: its 200
    // characters are cut to 180 without an ellipsis, and a hit with none gets no snippet line at
    // all.
    for (int i = 1; i <= 12; ++i)
        hits.push_back({"T" + std::to_string(i), "https://e/" + std::to_string(i), i == 2 ? std::string(200, 'x') : ""});
    std::string text = format_search_results("cats", "ddg-lite", hits);
    std::string expected = "Search results for \"cats\" (engine: ddg-lite, 8 of 12):\n"
                           "1. T1\n   URL: https://e/1\n"
                           "2. T2\n   URL: https://e/2\n   " + std::string(180, 'x') + "\n";
    for (int i = 3; i <= 8; ++i)
        expected += std::to_string(i) + ". T" + std::to_string(i) + "\n   URL: https://e/" + std::to_string(i) + "\n";
    EXPECT_EQ(text, expected);
}

}  // namespace

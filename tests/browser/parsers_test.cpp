/*
 * Feeds fixed response bodies to the search parsers and compares the hits they return field by
 * field. The web parsers take JSON, RSS or HTML; the MCP parsers take tool results, where one
 * picks a library from a listing and another turns documentation text into hits, using the
 * library's ID and title for what a section lacks. Input with nothing usable gives an empty
 * optional, not an empty list, so callers can tell failure by testing the result. Small builders
 * wrap the varying parts in fixed markup, and no test needs a network.
 */
#include <gtest/gtest.h>

#include "browser/mcp_parsers.hpp"
#include "browser/web_parsers.hpp"
#include "core/text/base64.hpp"

using namespace pelunox;
using namespace pelunox::browser;

namespace {

// "https://example.org/a?b=1" in URL-safe base64 without padding.
std::string bing_link(std::string target_b64)
{
    // The encoded target follows "a1" inside the `u` parameter. Those two characters are not part
    // of the base64 and must be removed before decoding.
    return "https://www.bing.com/ck/a?!&&p=abc&u=a1" + target_b64 + "&ntb=1";
}

// `cite` and `para` are passed as whole elements, so a case can leave one out with an empty
// string.
std::string bing_block(std::string href, std::string title, std::string cite, std::string para)
{
    return "<li class=\"b_algo\"><h2><a href=\"" + href + "\" h=\"x\">" + title + "</a></h2>" + cite + para + "</li>";
}

TEST(WebParsers, Tavily)
{
    // Three ways to fail: text that is not JSON, `results` that is not an array, and entries of
    // which none has a usable address.
    EXPECT_FALSE(parse_tavily("not json"));
    EXPECT_FALSE(parse_tavily(R"({"results": {"url": "https://a"}})"));
    EXPECT_FALSE(parse_tavily(R"({"results": [{"title": "t"}, {"url": ""}]})"));
    // A null title and a missing content both become empty strings and do not cost the hit. Markup
    // in the content is passed through unchanged.
    auto hits = parse_tavily(R"({"results": [{"title": null, "url": "https://a", "content": "<b>c</b>"},
                                              {"title": "T", "url": "https://b"}]})");
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0], (SearchResult{"", "https://a", "<b>c</b>"}));
    EXPECT_EQ((*hits)[1], (SearchResult{"T", "https://b", ""}));
}

TEST(WebParsers, BingRss)
{
    // Four items, two of them dropped: the relative link and the one whose scheme is in upper
    // case, as the scheme is compared with its case. Spaces around a link are trimmed. The
    // channel's own title must not be taken for a hit.
    std::string feed = "<rss><channel><title>Bing</title>"
                       "<item><title>A &amp;amp; B</title><link>https://a.example/x</link>"
                       "<description>see &lt;b&gt;bold&lt;/b&gt; word</description></item>"
                       "<item><title>rel</title><link>/relative</link></item>"
                       "<item><title>upper</title><link>HTTPS://up.example</link></item>"
                       "<item><title>No desc</title><link> http://b.example </link></item>"
                       "</channel></rss>";
    auto hits = parse_bing_rss(feed);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 2u);
    // Entities are decoded twice; escaped markup survives as literal tags.
    EXPECT_EQ((*hits)[0], (SearchResult{"A & B", "https://a.example/x", "see <b>bold</b> word"}));
    EXPECT_EQ((*hits)[1], (SearchResult{"No desc", "http://b.example", ""}));
    EXPECT_FALSE(parse_bing_rss("<rss><item><link>/x</link></item></rss>"));
}

TEST(WebParsers, BingHtml)
{
    const std::string encoded = "aHR0cHM6Ly9leGFtcGxlLm9yZy9hP2I9MQ";  // https://example.org/a?b=1
    const std::string ftp = "ZnRwOi8vaG9zdC9m";                         // ftp://host/f
    std::string page =
        bing_block(bing_link(encoded), "<strong>Ex</strong>ample", "<cite>ignored.example</cite>", "<p>Snip &amp; more</p>") +
        bing_block("https://www.bing.com/ck/a?x=1", "Host", "<cite>docs.example.com \u203a guide \u203a intro</cite>", "") +
        bing_block(bing_link(ftp), "Ftp", "<cite>https://fallback.example/p</cite>", "<p>f</p>") +
        bing_block("https://www.bing.com/x", "", "<cite>empty.example</cite>", "<p> </p>") +
        bing_block("https://www.bing.com/x", "", "<cite>para.example</cite>", "<p>only text</p>") +
        bing_block("https://www.bing.com/x", "No address", "", "");
    auto hits = parse_bing_html(page);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 4u);
    // The closing "</strong>" becomes a space, hence "Ex ample".
    EXPECT_EQ((*hits)[0], (SearchResult{"Ex ample", "https://example.org/a?b=1", "Snip & more"}));
    EXPECT_EQ((*hits)[1], (SearchResult{"Host", "https://docs.example.com", ""}));
    EXPECT_EQ((*hits)[2], (SearchResult{"Ftp", "https://fallback.example/p", "f"}));
    EXPECT_EQ((*hits)[3], (SearchResult{"", "https://para.example", "only text"}));
}

TEST(WebParsers, Base64UrlIsStrict)
{
    auto decode = [](std::string_view text) -> std::optional<std::string> {
        auto r = base64_decode(text, Base64Alphabet::url_safe, Base64Padding::required);
        return r ? std::optional<std::string>(*r) : std::nullopt;
    };
    // "-" and "_" stand for 62 and 63, the two values in which the URL-safe alphabet differs from
    // the standard one.
    EXPECT_EQ(decode("aGk-_w=="), std::string("hi>\xff"));
    EXPECT_FALSE(decode("aGk+"));   // standard alphabet refused
    // "l" is 37, binary 100101, and its last two bits fall outside the two decoded bytes. "aGk="
    // would be the valid form, with those bits zero.
    EXPECT_FALSE(decode("aGl="));   // non-zero trailing bits
    EXPECT_FALSE(decode("aG=k"));
    // Missing padding is refused, so a target like those in BingHtml, which come without it, must
    // be padded before it can be decoded in this mode.
    EXPECT_FALSE(decode("aGk"));
}

TEST(WebParsers, DuckDuckGoLite)
{
    // Snippets are paired with links by position after the links are filtered. The ad and the
    // image link without text take no snippet, so "One" gets the first and "Two" the empty second;
    // the third is left over. A link needs no result-link class to count.
    std::string rows =
        R"(<a rel="nofollow" href="https://duckduckgo.com/y.js?ad=1" class='result-link'>Ad</a>)"
        R"(<a rel="nofollow" href="https://one.example/ " class='result-link'>One &amp; only</a>)"
        R"(<a rel="nofollow" href="https://img.example/"><img src="x.png"></a>)"
        R"(<a rel="nofollow" href="https://two.example/">Two</a>)"
        R"(<td class='result-snippet'>first <b>snip</b></td><td class='result-snippet'></td><td class='result-snippet'>extra</td>)";
    auto hits = parse_ddg_lite(rows);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0], (SearchResult{"One & only", "https://one.example/", "first snip"}));
    EXPECT_EQ((*hits)[1], (SearchResult{"Two", "https://two.example/", ""}));
    // A challenge page is refused even when it also holds good rows, so its presence is checked
    // apart from the links.
    EXPECT_FALSE(parse_ddg_lite("<div class=\"anomaly-modal\"></div>" + rows));
    EXPECT_FALSE(parse_ddg_lite("<form id=\"challenge-form\"></form>" + rows));
}

TEST(McpParsers, Parallel)
{
    auto body = [](std::string content) { return R"({"jsonrpc":"2.0","id":1,"result":{"content":)" + content + "}}"; };
    // JSON inside a JSON string: the raw literal keeps the backslashes, and the parser has to
    // decode twice. Of the four entries, the one with a null address and the one without any are
    // dropped. Excerpts are joined with a space.
    std::string inner =
        R"({\"results\":[{\"url\":\"https://a\",\"excerpts\":[\"a\",\"b\"]},{\"url\":null,\"title\":\"x\"},{\"title\":\"n\"},{\"title\":\"T\",\"url\":\"https://b\",\"extra\":1}]})";
    // The image part comes first and is passed over, so the text need not be the first part.
    auto hits = parse_parallel(body(R"([{"type":"image"},{"type":"text","text":")" + inner + R"("}])"));
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0], (SearchResult{"", "https://a", "a b"}));
    EXPECT_EQ((*hits)[1], (SearchResult{"T", "https://b", ""}));
    // The first text part decides: when it is not JSON, the good one after it is not tried.
    EXPECT_FALSE(parse_parallel(body(R"([{"text":"not json"},{"text":")" + inner + R"("}])")));
    EXPECT_FALSE(parse_parallel(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"x"}})"));
    // Event-stream framing is not unwrapped here, so the caller must pass the bare JSON.
    EXPECT_FALSE(parse_parallel("event: message\ndata: {}\n\n"));
}

// The first entry has a count of 0 and the last has none, so both test that a library without
// documentation is not chosen even when its words match.
const char* kLibraries = R"(Available Libraries:

- Title: React Router
- Context7-compatible library ID: /remix-run/react-router
- Code Snippets: 0
----------
- Title: React Router Docs
- Context7-compatible library ID: /websites/reactrouter
- Code Snippets: 812
----------
- Title: Something
- Context7-compatible library ID: /vercel/nextjs
- Code Snippets: 3000
----------
- Title: No count
- Context7-compatible library ID: /x/router
)";

TEST(McpParsers, Context7Libraries)
{
    // "react" and "router" also match the first entry, but its zero snippets rule it out and the
    // second is taken.
    auto lib = parse_context7_libraries(kLibraries, "react router loaders");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->id, "/websites/reactrouter");
    EXPECT_EQ(lib->title, "React Router Docs");
    EXPECT_EQ(lib->snippets, 812u);
    // A word shared only with the ID selects the library.
    auto next = parse_context7_libraries(kLibraries, "nextjs app");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, "/vercel/nextjs");
    // Short words must not select a library, although "js" ends the ID /vercel/nextjs.
    EXPECT_FALSE(parse_context7_libraries(kLibraries, "the app of js"));
    // The title matches, but an entry without an ID line cannot be used.
    EXPECT_FALSE(parse_context7_libraries("- Title: Only\n- Code Snippets: 5\n", "only"));
}

TEST(McpParsers, Context7Docs)
{
    // The notice is recognised across a line break and in another case. Missed, it would come back
    // as a documentation hit.
    EXPECT_FALSE(parse_context7_docs("No documentation found that\nMATCHED THIS QUERY", "/a/b", "Lib"));
    // Rules of three or more dashes separate the sections. "Source:" gives the address, and the
    // later "source: hidden" line neither replaces it nor shows in the snippet. A section without
    // a heading takes the library's title, one without a source takes an address made from the ID,
    // and an empty one is skipped.
    std::string text = "### Loaders\nSource: https://docs.example/loaders\nUse a loader.\nsource: hidden\n\n"
                       "--------------------------------\n\n"
                       "Plain text   only\n"
                       "---\n"
                       "### Heading only\n"
                       "---\n\n---\n";
    // Five more sections make eight, and the result stops at six: H0, H1 and H2 fill places 3 to
    // 5.
    for (int i = 0; i < 5; ++i)
        text += "---\n### H" + std::to_string(i) + "\nbody\n";
    auto hits = parse_context7_docs(text, "/a/b", "Lib");
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 6u);
    EXPECT_EQ((*hits)[0], (SearchResult{"Loaders \u2014 Lib", "https://docs.example/loaders", "Use a loader."}));
    EXPECT_EQ((*hits)[1], (SearchResult{"Lib", "https://context7.com/a/b", "Plain text only"}));
    EXPECT_EQ((*hits)[2], (SearchResult{"Heading only \u2014 Lib", "https://context7.com/a/b", ""}));
    EXPECT_EQ((*hits)[5].title, "H2 \u2014 Lib");
    // The snippet is cut at 400 characters, with no ellipsis added.
    std::string long_body = "### T\n" + std::string(500, 'w');
    EXPECT_EQ((*parse_context7_docs(long_body, "/a", "L"))[0].snippet, std::string(400, 'w'));
}

}  // namespace

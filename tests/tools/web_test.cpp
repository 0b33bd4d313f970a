// search_web and web_fetch against a scripted server on 127.0.0.1: the
// answer texts, the status rule, the redirect limit and its scheme rule,
// the size limit while the body arrives, and the 12,000-character cut.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/async.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "tools/web.hpp"

using namespace pelunox;
using test::Received;
using test::Reply;
using test::ScriptedServer;

namespace {

// The pages come from a server on 127.0.0.1, which the model's fetches
// reach only where private addresses are allowed.
std::string fetch(const std::string& url)
{
    tools::allow_private_web_fetch(true);
    return block_on(tools::web_fetch(url));
}

std::string could_not(const std::string& url, const std::string& error)
{
    return "Could not fetch " + url + " over HTTP: " + error +
           ". The site may block plain requests \u2014 use search_web to find the content instead.";
}

std::string no_text(const std::string& url)
{
    return "Fetched " + url +
           " but the page has no extractable text (it may require JavaScript). Use search_web to find the content "
           "instead.";
}

TEST(WebFetch, PagesBecomeTheirReadableText)
{
    ScriptedServer server;
    server.on_request([](const Received& r) {
        if (r.target == "/plain")
            return Reply::text(200, "line one\n\n  line\ttwo\r\n", "text/plain");
        if (r.target == "/json")
            return Reply::text(200, "{\n  \"a\": 1\n}", "application/json");
        if (r.target == "/html")
            return Reply::text(200, "<html><head><title>T</title></head><body><p>Hello &amp; welcome</p></body></html>",
                               "TEXT/HTML; charset=utf-8");
        if (r.target == "/scripts")
            return Reply::text(200, "<html><body><script>var a = 1;</script><script>go()</script></body></html>",
                               "text/html");
        if (r.target == "/latin1")
            return Reply::text(200, "caf\xe9", "text/plain; charset=iso-8859-1");
        if (r.target == "/missing")
            return Reply::text(404, "gone");
        if (r.target == "/exact")
            return Reply::text(200, std::string(12'000, 'a'));
        if (r.target == "/over")
            return Reply::text(200, std::string(12'001, 'a'));
        // A content type with a byte outside visible ASCII counts as none:
        // the body is not read as HTML.
        return Reply::text(200, "<b>bold</b>", "text/html\x01");
    });
    struct Case {
        std::string path;
        std::string body;  // after "URL: <url>\n\n"; empty: `whole` is the answer
        std::string whole;
    } cases[] = {
        {"/plain", "line one line two", ""},
        {"/json", "{ \"a\": 1 }", ""},
        {"/html", "Hello & welcome", ""},
        {"/latin1", "caf\u00e9", ""},
        {"/exact", std::string(12'000, 'a'), ""},
        {"/over", std::string(12'000, 'a') + "\u2026", ""},
        {"/odd-type", "<b>bold</b>", ""},
        {"/scripts", "", no_text(server.url("/scripts"))},
        {"/missing", "", could_not(server.url("/missing"), "HTTP 404 Not Found")},
    };
    for (const auto& c : cases) {
        std::string url = server.url(c.path);
        std::string want = c.whole.empty() ? "URL: " + url + "\n\n" + c.body : c.whole;
        EXPECT_EQ(fetch(url), want) << c.path;
    }
    auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].header("User-Agent"),
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
              "Safari/537.36");
    EXPECT_EQ(seen[0].header("Accept-Language"), "en-US,en;q=0.9,fa;q=0.8");
    EXPECT_EQ(seen[0].header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
}

TEST(WebFetch, EightRedirectsAreFollowedAndTheNinthFails)
{
    ScriptedServer server;
    server.on_request([&server](const Received& r) {
        if (r.target == "/to-file")
            return Reply::redirect(302, "file:///etc/passwd");
        int left = std::stoi(r.target.substr(std::string("/hop/").size()));
        if (left == 0)
            return Reply::text(200, "arrived");
        return Reply::redirect(302, server.url("/hop/" + std::to_string(left - 1)));
    });
    EXPECT_EQ(fetch(server.url("/hop/8")), "URL: " + server.url("/hop/8") + "\n\narrived");
    EXPECT_EQ(server.request_count(), 9u);

    std::string nine = fetch(server.url("/hop/9"));
    EXPECT_TRUE(nine.starts_with("Could not fetch " + server.url("/hop/9") + " over HTTP: ")) << nine;
    EXPECT_NE(nine.find("redirects"), std::string::npos) << nine;
    EXPECT_EQ(server.request_count(), 9u + 9u);  // the ninth hop is never asked for

    std::string file = fetch(server.url("/to-file"));
    EXPECT_TRUE(file.starts_with("Could not fetch " + server.url("/to-file") + " over HTTP: ")) << file;
    EXPECT_NE(file.find("not http or https"), std::string::npos) << file;
}

TEST(WebFetch, ABodyPastTenMegabytesIsRefusedWhileItArrives)
{
    ScriptedServer server;
    // One byte over the limit, and then the server never ends the body: the
    // fetch must stop reading at the limit instead of waiting for the end.
    server.push(Reply::text(200, std::string(10'000'001, 'x')).split_every(1 << 20).hang());
    server.push(Reply::text(200, std::string(10'000'000, 'y')).split_every(1 << 20));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(server.url("/big")), could_not(server.url("/big"), "Page exceeds the 10 MB fetch limit"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(server.wait_client_gone(std::chrono::seconds(5)));

    std::string exact = fetch(server.url("/exact"));
    EXPECT_EQ(exact, "URL: " + server.url("/exact") + "\n\n" + std::string(12'000, 'y') + "\u2026");
}

TEST(WebFetch, AddressesTheClientCannotUseAreReportedInItsWords)
{
    for (std::string url : {"", "example.invalid/page", "ftp://127.0.0.1/x", "http://127.0.0.1:1/"}) {
        std::string answer = fetch(url);
        EXPECT_TRUE(answer.starts_with("Could not fetch " + url + " over HTTP: ")) << answer;
        EXPECT_TRUE(answer.ends_with("use search_web to find the content instead.")) << answer;
        EXPECT_FALSE(answer.starts_with("Could not fetch " + url + " over HTTP: . ")) << answer;
    }
}

struct SearchFixture : ::testing::Test {
    ScriptedServer server;
    test::ScopedEnv no_tavily{"TAVILY_API_KEY", std::nullopt};
    test::ScopedEnv bing{"PELUNOX_BING_URL", server.url()};
    test::ScopedEnv ddg{"PELUNOX_DDG_URL", server.url()};
    test::ScopedEnv ctx7{"PELUNOX_CONTEXT7_URL", server.url()};
    test::ScopedEnv parallel{"PELUNOX_PARALLEL_URL", server.url()};
};

std::string rss_items(int n)
{
    std::string out = "<rss><channel>";
    for (int i = 1; i <= n; ++i) {
        std::string snippet = i == 2 ? "" : std::string(200, static_cast<char>('a' + i % 26));
        out += "<item><title>Hit " + std::to_string(i) + "</title><link>https://h" + std::to_string(i) +
               ".example/</link><description>" + snippet + "</description></item>";
    }
    return out + "</channel></rss>";
}

TEST_F(SearchFixture, HitsAreNumberedAndBlankQueriesAskNothing)
{
    server.push(Reply::text(200, rss_items(20), "application/rss+xml"));
    EXPECT_EQ(block_on(tools::search_web(" \t\u00a0 ", nullptr)), "Search query is empty.");
    EXPECT_EQ(server.request_count(), 0u);

    std::string answer = block_on(tools::search_web("  tea \"leaves\"  ", nullptr));
    EXPECT_TRUE(answer.starts_with("Search results for \"tea \\\"leaves\\\"\" (engine: bing-rss, 8 of 20):\n"))
        << answer;
    EXPECT_NE(answer.find("8. Hit 8\n   URL: https://h8.example/\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("9. Hit 9"), std::string::npos);
    // The hit without a snippet has no snippet line; the others are cut to
    // 180 characters.
    EXPECT_NE(answer.find("2. Hit 2\n   URL: https://h2.example/\n3. Hit 3\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("   " + std::string(180, 'b') + "\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(std::string(181, 'b')), std::string::npos);
}

TEST_F(SearchFixture, AFailedChainPointsAtWebFetch)
{
    server.on_request([](const Received&) { return Reply::text(503, "busy"); });
    std::string answer = block_on(tools::search_web("anything", nullptr));
    EXPECT_TRUE(answer.starts_with("Web search failed (")) << answer;
    EXPECT_TRUE(answer.ends_with("). Try a different query, or use web_fetch to read a page directly.")) << answer;
    EXPECT_NE(answer.find("bing"), std::string::npos) << answer;
}

}  // namespace

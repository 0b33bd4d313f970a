// The search chain against a scripted server on 127.0.0.1 standing in for
// every provider: which providers are reached, in which order, with which
// requests, and the exact joined failure text.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "browser/mcp_search.hpp"
#include "browser/search.hpp"
#include "browser/web_client.hpp"
#include "core/async.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::browser;
using test::Received;
using test::Reply;
using test::ScriptedServer;

namespace {

// A feed with one complete item, enough to count as a hit. A provider answered with this ends the
// chain, so tests also use it to show that a request got through.
const char* kRss = "<rss><channel><item><title>R</title><link>https://r.example/</link>"
                   "<description>rss hit</description></item></channel></rss>";
const char* kBingHtml = "<li class=\"b_algo\"><h2><a href=\"https://x\">H</a></h2><cite>h.example</cite>"
                        "<p>html hit</p></li>";
// Served with status 200, so this provider's failure has to come from finding no results in the
// body, not from the status.
const char* kDdgBotCheck = "<html><form id=\"challenge-form\"></form></html>";
// Sent with status 500. The joined text expected below gives the status and not "boom", so the
// message inside the error body does not surface.
const char* kParallelError = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"boom"}})";

// All providers share one server here, so each handler has to tell them apart by method and
// target, and the server's request list shows the order in which the chain asked them.
struct ChainFixture : ::testing::Test {
    ScriptedServer server;
    // Lends its executor to the Context7 slot. No test here runs this context.
    boost::asio::io_context slot_io;
    // Clears the key for the length of a test. A key set on the developer's machine would
    // otherwise put a Tavily request ahead of Bing and break the exact request lists.
    test::ScopedEnv no_tavily{"TAVILY_API_KEY", std::nullopt};
    test::ScopedEnv no_ctx7_key{"CONTEXT7_API_KEY", std::nullopt};

    SearchSettings settings()
    {
        SearchSettings s;
        s.endpoints = {server.url(), server.url(), server.url(), server.url(), server.url()};
        s.limits.web = std::chrono::milliseconds(2000);
        s.limits.context7_connect = std::chrono::milliseconds(2000);
        // Each call makes a new slot, so nothing a slot holds can pass from one search to the
        // next.
        s.context7 = std::make_shared<Context7Slot>(slot_io.get_executor());
        return s;
    }
    SearchOutcome run(std::string query)
    {
        return block_on(search(std::move(query), settings()));
    }
    // Gives "METHOD target" for each request in the order the server lists them, so one comparison
    // checks both which providers were asked and in what sequence.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.method + " " + r.target);
        return out;
    }
};

TEST_F(ChainFixture, FallsThroughInOrderAndStopsAtTheFirstHits)
{
    server.on_request([](const Received& r) {
        // This test must come before the "/search" one. Both Bing requests start with "/search",
        // and in the other order the feed request would get the HTML page with status 200.
        if (r.target.ends_with("format=rss"))
            return Reply::text(503, "busy");
        if (r.target.starts_with("/search"))
            return Reply::text(200, kBingHtml, "text/html");
        return Reply::text(500, "should not be asked");
    });
    auto found = run("a b&c");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->provider, "bing-html");
    EXPECT_EQ(found->hits[0], (SearchResult{"H", "https://h.example", "html hit"}));
    // The space becomes %20 and the ampersand %26. A bare "&" would end q at "a b" and start a
    // second parameter named c. The list ending here also proves that no provider after bing-html
    // was asked.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /search?q=a%20b%26c&format=rss", "GET /search?q=a%20b%26c"}));
    auto reqs = server.requests();
    EXPECT_EQ(reqs[0].header("Accept"), "application/rss+xml, application/xml, text/xml, */*");
    EXPECT_EQ(reqs[1].header("Accept-Language"), "en-US,en;q=0.9");
    EXPECT_EQ(reqs[1].header("User-Agent"), std::string(kBrowserUserAgent));
}

TEST_F(ChainFixture, EveryProviderFailingGivesTheJoinedText)
{
    server.on_request([](const Received& r) {
        if (r.target.ends_with("format=rss"))
            return Reply::text(503, "busy");
        if (r.target.starts_with("/search"))
            return Reply::text(200, "<html>nothing</html>", "text/html");
        if (r.target == "/lite/")
            return Reply::text(200, kDdgBotCheck, "text/html");
        return Reply::json(500, kParallelError);
    });
    // Three spaces are not empty to the chain: the other providers are asked with them as they
    // stand, while Context7 treats them as an empty query and fails without a request.
    auto found = run("   ");
    ASSERT_FALSE(found);
    // Each part is the provider's name, a colon and its own message, joined by "; ". Names appear
    // twice because the messages already begin with one.
    EXPECT_EQ(found.error().message(), "bing-rss: bing-rss returned HTTP 503; "
                                       "bing-html: bing-html returned HTTP 200 with no parseable results; "
                                       "ddg-lite: ddg-lite returned HTTP 200 with no parseable results; "
                                       "context7: context7: empty query; "
                                       "parallel: parallel returned HTTP 500 with no parseable results");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);  // Context7 was not contacted
    // The form body writes a space as "+", unlike the %20 used in the Bing address.
    EXPECT_EQ(reqs[2].body, "q=+++");
    EXPECT_EQ(reqs[3].target, "/mcp");
    EXPECT_EQ(reqs[3].header("User-Agent"), "opencode/1.0.0");
    EXPECT_EQ(reqs[3].body, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_search",)"
                            R"("arguments":{"objective":"   ","search_queries":["   "]}}})");
}

TEST_F(ChainFixture, TavilyIsAskedWithTheKeyAsSetAndItsErrorDiscardedOnSuccess)
{
    // Declared inside the test, so it takes effect over the fixture's cleared variable and is
    // undone before the fixture is destroyed. The spaces around k1 must reach the request body
    // untrimmed.
    test::ScopedEnv key{"TAVILY_API_KEY", std::string("  k1  ")};
    server.on_request([](const Received& r) {
        // Tavily and Bing share the path "/search" on this server. The method, POST against GET,
        // is what separates them.
        if (r.target == "/search" && r.method == "POST")
            return Reply::json(401, R"({"detail":{"error":"Unauthorized"}})");
        return Reply::text(200, kRss, "application/rss+xml");
    });
    auto found = run("q");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->provider, "bing-rss");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, R"({"api_key":"  k1  ","query":"q","max_results":10,"include_images":false})");
}

TEST_F(ChainFixture, BodiesAreDecodedByTheirCharset)
{
    // "سلام" in windows-1256, then a stray byte that is not UTF-8.
    std::string arabic = "\xd3\xe1\xc7\xe3";
    server.on_request([&](const Received& r) {
        if (r.target.ends_with("format=rss"))
            return Reply::text(200, "<item><title>" + arabic + "</title><link>https://a/</link></item>",
                               "application/rss+xml; charset=windows-1256");
        return Reply::text(500, "x");
    });
    auto found = run("q");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hits[0].title, "سلام");

    // Replaces the handler above. This content type names no charset, so the byte 0xFF is read as
    // invalid UTF-8 and becomes U+FFFD while the letters around it survive.
    server.on_request([](const Received&) {
        // The literal is split after \xff because b is a hex digit: written as one string, the
        // escape would take it in.
        return Reply::text(200, "<item><title>a\xff" "b</title><link>https://a/</link></item>", "text/xml");
    });
    found = run("q");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hits[0].title, "a\uFFFDb");
}

TEST_F(ChainFixture, RedirectsAndTimeLimits)
{
    // /hop/N redirects N more times before the feed.
    server.on_request([&](const Received& r) {
        if (r.target.starts_with("/hop/")) {
            // Skips the five characters of "/hop/" and reads the number. stoi stops at the first
            // character that is not a digit, so whatever the search adds after it does no harm.
            int left = std::stoi(r.target.substr(5));
            if (left == 0)
                return Reply::text(200, kRss, "application/rss+xml");
            return Reply::redirect(302, "/hop/" + std::to_string(left - 1));
        }
        if (r.target.starts_with("/file"))
            return Reply::redirect(302, "file:///etc/passwd");
        if (r.target.starts_with("/slow"))
            return Reply::text(200, kRss, "application/rss+xml").delay_head(std::chrono::milliseconds(1500));
        return Reply::text(500, "x");
    });
    // Calls the one provider directly. Through the whole chain a failure would fall to the next
    // provider and its message would be buried in the joined text.
    auto with_bing = [&](std::string path, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
        SearchSettings s = settings();
        s.endpoints.bing = server.url(path);
        s.limits.web = limit;
        return block_on(search_bing_rss("q", s));
    };
    // Five redirects are followed, /hop/5 down to /hop/0, and the sixth is refused, which fixes
    // the limit exactly.
    EXPECT_TRUE(with_bing("/hop/5"));
    auto six = with_bing("/hop/6");
    ASSERT_FALSE(six);
    EXPECT_TRUE(six.error().message().starts_with("bing-rss request failed: ")) << six.error().message();
    auto file = with_bing("/file");
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message().starts_with("bing-rss request failed: ")) << file.error().message();
    // The head comes after 1500 ms, so the limit of 300 ms runs out first. Under the default of
    // 2000 ms the same page would have loaded.
    auto slow = with_bing("/slow", std::chrono::milliseconds(300));
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().message().starts_with("bing-rss request failed: ")) << slow.error().message();
}

TEST_F(ChainFixture, AnAbandonedSearchStopsItsTransfer)
{
    // The head and a first piece of the body arrive, then nothing more, so the search is abandoned
    // in the middle of a transfer.
    server.on_request([](const Received&) { return Reply::text(200, "<rss>").hang(); });
    auto abandon = [&]() -> boost::asio::awaitable<size_t> {
        auto ex = co_await boost::asio::this_coro::executor;
        boost::asio::steady_timer timer(ex, std::chrono::milliseconds(300));
        using namespace boost::asio::experimental::awaitable_operators;
        auto searching = search("q", settings());
        auto waiting = timer.async_wait(boost::asio::use_awaitable);
        // Neither side has started yet: an awaitable runs once it is awaited. The operator
        // finishes with the first side to succeed and cancels the other, and the index tells
        // which, 0 for the search and 1 for the timer.
        auto raced = std::move(searching) || std::move(waiting);
        auto outcome = co_await std::move(raced);
        co_return outcome.index();
    };
    EXPECT_EQ(block_on(abandon()), 1u);  // the timer won
    EXPECT_TRUE(server.wait_client_gone(std::chrono::seconds(2)));
}

TEST(SearchChain, QueryEncodingAndPayload)
{
    EXPECT_EQ(encode_query("a b&c"), "a%20b%26c");
    EXPECT_EQ(encode_query(""), "");
    // The four marks stay as they are, and é is encoded byte by byte from its UTF-8 form, C3 A9.
    EXPECT_EQ(encode_query("-._~é"), "-._~%C3%A9");
    EXPECT_EQ(parallel_payload("x").dump(),
              R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_search","arguments":{"objective":"x","search_queries":["x"]}}})");
}

TEST(SearchChain, ResultTextKeepsOnlyTextItems)
{
    mcp::CallToolResult result;
    result.content.push_back({mcp::McpContent::Image{"AAAA", "image/png"}});
    result.content.push_back({mcp::McpContent::Text{"a"}});
    result.content.push_back({mcp::McpContent::Text{"b"}});
    // The image leaves no blank line behind: the newline stands between the texts that were kept.
    EXPECT_EQ(mcp_result_text(result), "a\nb");
}

}  // namespace

#include "browser-automation/src/cdp/discovery.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "core/async.hpp"
#include "core/json/json.hpp"
#include "support/ports.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::browser_automation::cdp {
namespace {

using test::Reply;
using test::ScriptedServer;

std::string error_text(const tl::expected<std::string, CdpError>& r)
{
    return r ? "ok: " + *r : r.error().text();
}

tl::expected<std::string, CdpError> resolve(std::string address)
{
    return block_on(resolve_debugger_url(std::move(address)));
}

TEST(Discovery, UrlForming)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://h:1", "http://h:1/json/version"},
        {"http://h:1/", "http://h:1/json/version"},
        {"http://h:1/json/version", "http://h:1/json/version"},
        {"http://h:1/json/", "http://h:1/json/json/version"},
        {"http://h:1/x/json", "http://h:1/x/json"},
        {"", "/json/version"},
    };
    for (auto [address, url] : cases)
        EXPECT_EQ(discovery_url(address), url) << address;
    EXPECT_EQ(error_text(resolve("")).rfind("WebSocket connection failed: failed to fetch /json/version: ", 0),
              0u);
}

TEST(Discovery, Replies)
{
    ScriptedServer server;
    const std::string url = server.url("/json/version");
    struct Case {
        Reply reply;
        std::string expected;
    };
    const Case cases[] = {
        {Reply::json(200, R"({"Browser":"x","webSocketDebuggerUrl":"ws://10.0.0.1:1/devtools/browser/a"})"),
         "ok: ws://10.0.0.1:1/devtools/browser/a"},
        {Reply::text(404, "nope"), "WebSocket connection failed: GET " + url + " returned HTTP 404 Not Found"},
        {Reply::text(299, "{}"), "WebSocket connection failed: no webSocketDebuggerUrl in " + url},
        {Reply::text(599, "x"), "WebSocket connection failed: GET " + url + " returned HTTP 599 <unknown status code>"},
        {Reply::json(200, ""), "bad json from"},
        {Reply::json(200, R"([{"webSocketDebuggerUrl":"ws://x"}])"), "WebSocket connection failed: no webSocketDebuggerUrl in " + url},
        {Reply::json(200, R"({"webSocketDebuggerUrl":null})"), "WebSocket connection failed: no webSocketDebuggerUrl in " + url},
        {Reply::json(200, R"({"webSocketDebuggerUrl":5})"), "WebSocket connection failed: no webSocketDebuggerUrl in " + url},
        // Headers in time, body not: the body is what failed.
        {Reply::json(200, R"({"webSocketDebuggerUrl":"ws://x"})").delay_pieces(std::chrono::milliseconds(3500)),
         "WebSocket connection failed: bad json from " + url + ": Timeout was reached"},
    };
    for (const Case& c : cases) {
        server.push(c.reply);
        std::string got = error_text(resolve(server.url()));
        if (c.expected == "bad json from")
            EXPECT_EQ(got.rfind("WebSocket connection failed: bad json from " + url + ": ", 0), 0u) << got;
        else
            EXPECT_EQ(got, c.expected);
    }
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/json/version");
    EXPECT_EQ(requests[0].header("User-Agent"), discovery_user_agent());

    // Nothing in time at all: the fetch failed.
    server.push(Reply::json(200, "{}").delay_head(std::chrono::milliseconds(3500)));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_text(resolve(server.url())),
              "WebSocket connection failed: failed to fetch " + url + ": Timeout was reached");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3400));
}

TEST(Discovery, TheCallerIsNotHeldWhileTheBrowserIsAsked)
{
    ScriptedServer server;
    server.push(Reply::json(200, R"({"webSocketDebuggerUrl":"ws://127.0.0.1:9/x"})").delay_head(std::chrono::milliseconds(600)));
    boost::asio::io_context loop;  // one thread: a blocked caller would stop the ticks
    int ticks = 0;
    bool done = false;
    boost::asio::co_spawn(loop, [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer tick(loop);
        while (!done) {
            tick.expires_after(std::chrono::milliseconds(20));
            co_await tick.async_wait(boost::asio::use_awaitable);
            ++ticks;
        }
    }, boost::asio::detached);
    std::string got;
    boost::asio::co_spawn(loop, [&]() -> boost::asio::awaitable<void> {
        got = error_text(co_await resolve_debugger_url(server.url()));
        done = true;
    }, boost::asio::detached);
    loop.run();
    EXPECT_EQ(got, "ok: ws://127.0.0.1:9/x");
    EXPECT_GE(ticks, 15);
}

TEST(Discovery, LoopbackAnswersOnly)
{
    ScriptedServer server;
    const uint16_t port = server.port();
    const std::string p = std::to_string(port);
    struct Case {
        std::string answer;
        bool accepted;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:" + p + "/devtools/browser/a", true},
        {"ws://localhost:" + p + "/devtools/browser/a", true},
        {"ws://[::1]:" + p + "/devtools/browser/a", true},
        {"ws://127.0.0.1:" + std::to_string(port + 1) + "/devtools/browser/a", false},
        {"ws://evil.example:" + p + "/devtools/browser/a", false},
        {"ws://127.0.0.1:" + p + "@evil.example:" + p + "/x", false},
        // A backslash ends the authority, for the client as for this check.
        {"ws://evil.example:" + p + "\\@127.0.0.1:" + p + "/x", false},
        {"ws://127.0.0.1:" + p + "\\@evil.example/x", true},
        {"wss://127.0.0.1:" + p + "/devtools/browser/a", false},
        {"ws://127.0.0.1/devtools/browser/a", false},
    };
    for (const Case& c : cases) {
        server.push(Reply::json(200, pelunox::Json{{"webSocketDebuggerUrl", c.answer}}.dump()));
        auto got = resolve_loopback_debugger_url(port);
        EXPECT_EQ(got.has_value(), c.accepted) << c.answer;
        if (!got) {
            EXPECT_EQ(got.error().text(),
                      "WebSocket connection failed: no webSocketDebuggerUrl in " + server.url("/json/version"));
        }
    }
    EXPECT_TRUE(loopback_port_listening(port));
    EXPECT_FALSE(loopback_port_listening(test::free_port()));
}

}  // namespace
}  // namespace pelunox::browser_automation::cdp

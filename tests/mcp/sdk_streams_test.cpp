// Streamable HTTP against the SDK's server transport using what it allows a
// server to do with its streams (tests/support/mcp/resuming_server.mjs): the
// GET stream closed a second after it opened, a reply stream cut before its
// answer with an event id and a retry. The session goes on, the GET stream
// is opened again and the cut call gets its answer by resuming; when the
// server dies the connection says so.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "http/client.hpp"
#include "mcp/client.hpp"
#include "support/eventually.hpp"

namespace pelunox::mcp {
namespace {

using test::Loop;

Json stats_of(Loop& loop, const std::string& url)
{
    return loop.run([](std::string u) -> boost::asio::awaitable<Json> {
        auto executor = co_await boost::asio::this_coro::executor;
        http::Client client(executor);
        http::Request request{.url = u};
        auto r = co_await client.fetch(std::move(request));
        co_return r ? Json::parse(r->body, nullptr, false) : Json();
    }(url));
}

TEST(SdkStreams, ServerClosedStreamsKeepTheSessionAndCallsWork)
{
    Loop loop;
    auto owned = std::make_unique<test::NodePeer>("resuming_server.mjs");
    test::NodePeer& peer = *owned;
    McpServerConfig config;
    config.name = "resuming";
    config.type = "http";
    config.url = peer.url("/mcp");
    auto client = loop.run(McpClient::connect(config, std::nullopt));
    ASSERT_TRUE(client) << client.error().message();

    auto cut = loop.run((*client)->call_tool("cut", Json{{"text", "x"}}), 30s);
    ASSERT_TRUE(cut) << cut.error().message();
    EXPECT_EQ(mcp_result_to_string(*cut), "after the cut: x");

    // The server closes its GET stream after a second; it is opened again
    // (the first GET, the cut call's resumption, and the reopening).
    EXPECT_TRUE(pelunox::test::eventually(
        [&] {
            Json s = stats_of(loop, peer.url("/stats"));
            return s["closed_gets"] >= 1 && s["gets"] >= 3;
        },
        30s))
        << stats_of(loop, peer.url("/stats"));
    auto echoed = loop.run((*client)->call_tool("echo", Json{{"text", "still here"}}));
    ASSERT_TRUE(echoed) << echoed.error().message();
    EXPECT_EQ(mcp_result_to_string(*echoed), "still here");
    EXPECT_FALSE((*client)->lost());
    Json stats = stats_of(loop, peer.url("/stats"));
    EXPECT_EQ(stats["cuts"], 1);
    EXPECT_GE(stats["resumed_gets"], 1);

    // The server dies: its stream breaks, reopening it is refused, and the
    // connection says it is gone.
    owned.reset();
    EXPECT_TRUE(pelunox::test::eventually([&] { return (*client)->lost().has_value(); }, 60s));
    EXPECT_TRUE((*client)->lost().value_or("").starts_with("the server cannot be reached")) << *(*client)->lost();
}

}  // namespace
}  // namespace pelunox::mcp

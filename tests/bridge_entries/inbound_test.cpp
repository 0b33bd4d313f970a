// Channel messages through the fake relay's channel entries into the real
// inbound bus, with the channel's secret token kept in channels.json, and a
// reply back out through ConnectorManager::send.

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "connectors/bus.hpp"
#include "core/text/sha256.hpp"
#include "relay_fixture.hpp"
#include "stores/files.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::bridge_entries {
namespace {

using namespace std::chrono_literals;

class ChannelMessages : public ::testing::Test {
protected:
    test::FakeRelay relay{"tok", "pelunox"};
    test::LiveSession session{relay, [](bridge_config::BridgeConfig& c) { c.remote.manager_token = "tok"; }};
    connectors::InboundReceiver inbound = session.manager->subscribe_inbound();

    void SetUp() override
    {
        connectors::Channel ch;
        ch.id = "c1";
        ch.connector = "pelunox-bridge-entry";
        ch.workspace = "ws1";
        ch.enabled = true;
        ch.connection.mode = "bridge";
        ch.connection.transport = "webhook";
        ASSERT_TRUE(session.manager->channels().lock()->put(ch));
        session.start();
        ASSERT_TRUE(relay.wait_for([&] { return !relay.frames_of_type(0, "entry.register").empty(); }));
    }

    void post(const Json& body)
    {
        auto answer =
            test::http_call(relay.port(), "POST", "/webhook/c1", {{"content-type", "application/json"}}, body.dump());
        ASSERT_EQ(answer.status, 202u);
    }

    // The secret token stored in channels.json, once there is one.
    std::string stored_token()
    {
        std::string token;
        relay.wait_for([&] {
            auto text = stores::read_text_file(session.dir.path() / "data" / "channels.json");
            if (!text || !*text)
                return false;
            Json doc = Json::parse(**text);
            if (doc.contains("c1"))
                token = doc["c1"]["connection"].value("secret_token", "");
            return !token.empty();
        });
        return token;
    }

    // The next message on the bus, if one comes.
    std::optional<connectors::InboundMessage> next_message()
    {
        auto item = inbound.recv(10s);
        if (!item)
            return std::nullopt;
        auto* event = std::get_if<connectors::InboundEventPtr>(&*item);
        if (!event || !(*event)->as_message())
            return std::nullopt;
        return *(*event)->as_message();
    }
};

TEST_F(ChannelMessages, FirstMessageMintsTheSecretAndOnlyProvenMessagesArePublished)
{
    post(Json{{"text", "before any token"}});
    std::string token = stored_token();
    ASSERT_EQ(token.size(), 48u);
    EXPECT_EQ(session.manager->channels().lock()->get("c1")->connection.secret_token, token);

    post(Json{{"token", "wrong"}, {"text", "bad proof"}});
    post(Json{{"token", token}, {"text", "hello"}, {"from", "u1"}, {"id", "m1"}, {"from_name", "Ann"}});
    post(Json{{"secret", "sha256:" + sha256_hex(token)}, {"body", "by digest"}});
    post(Json{{"token", " " + token + "\n"}, {"text", "trimmed"}});

    // The two refused messages never reached the bus: the first one there
    // is the first proven one.
    auto first = next_message();
    ASSERT_TRUE(first);
    connectors::InboundMessage expected;
    expected.channel_id = "c1";
    expected.workspace = "ws1";
    expected.peer = "u1";
    expected.text = "hello";
    expected.platform_msg_id = "c1:m1";
    expected.peer_title = "Ann";
    EXPECT_EQ(*first, expected);

    auto digest = next_message();
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->text, "by digest");
    EXPECT_EQ(digest->peer, "bridge");
    EXPECT_TRUE(digest->platform_msg_id.starts_with("c1:"));
    EXPECT_EQ(digest->platform_msg_id.size(), 3u + 12u);  // a fresh store id

    auto trimmed = next_message();
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->text, "trimmed");
}

TEST_F(ChannelMessages, SenderFieldsTable)
{
    std::string token = [&] {
        post(Json{{"text", "mint"}});
        return stored_token();
    }();
    struct Case {
        const char* name;
        Json body;
        std::string peer;
        std::string text;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"peer when from is no string", {{"from", 5}, {"peer", "p"}, {"text", "t"}}, "p", "t", ""},
        {"null from_name hides peer_title", {{"from_name", nullptr}, {"peer_title", "P"}}, "bridge", "", ""},
        {"peer_title without from_name", {{"peer_title", "P"}, {"body", "b"}}, "bridge", "b", "P"},
        {"text before body", {{"text", "t"}, {"body", "b"}}, "bridge", "t", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json body = c.body;
        body["token"] = token;
        post(body);
        auto got = next_message();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->peer, c.peer);
        EXPECT_EQ(got->text, c.text);
        EXPECT_EQ(got->peer_title, c.title);
    }
}

TEST_F(ChannelMessages, ReplyThroughSendGoesOutOnTheRelay)
{
    boost::asio::io_context io;
    auto sent = boost::asio::co_spawn(io, session.manager->send_reply("c1", "u1", "hi there", " 42 ", "2026-01-01"),
                                      boost::asio::use_future);
    io.run();
    auto note = sent.get();
    ASSERT_TRUE(note) << note.error().message();
    EXPECT_EQ(*note, "queued on bridge");
    ASSERT_TRUE(relay.wait_for([&] { return !relay.frames_of_type(0, "entry.outbound").empty(); }));
    EXPECT_EQ(relay.frames_of_type(0, "entry.outbound")[0],
              R"({"type":"entry.outbound","channel_id":"c1","body":{"to":"u1","text":"hi there","reply_to":"42","reply_date":"2026-01-01"}})");

    session.stop();
    auto after = boost::asio::co_spawn(io, session.manager->send("c1", "u1", "late"), boost::asio::use_future);
    io.restart();
    io.run();
    auto refused = after.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "bridge not connected");
}

}  // namespace
}  // namespace pelunox::bridge_entries

namespace pelunox::bridge_entries {
namespace {

// Which path a channel.inbound frame takes: only a webhook frame on the api
// entry is a relayed call; everything else is a channel message.
TEST(ChannelInboundDispatch, OnlyWebhookFramesOnTheApiEntryAreRelayedCalls)
{
    test::ScriptedServer local;
    local.on_request([](const test::Received&) { return test::Reply::json(200, "{}"); });
    test::FakeRelay relay("tok", "pelunox");
    test::LiveSession session(relay, [](bridge_config::BridgeConfig& c) {
        c.remote.manager_token = "tok";
        c.share.enabled = true;
    });
    connectors::Channel ch;
    ch.id = "c1";
    ch.connection.secret_token = "t0k";
    ASSERT_TRUE(session.manager->channels().lock()->put(ch));
    auto inbound = session.manager->subscribe_inbound();
    session.ctx.api_base = [&] { return local.url(); };
    session.start();
    auto& bridge = session.manager->bridge();
    ASSERT_TRUE(relay.wait_for([&] { return bridge.api_entry.get() && bridge.stream_entry.get(); }));
    const std::string api = *bridge.api_entry.get(), stream = *bridge.stream_entry.get();

    struct Case {
        std::string transport;
        std::string entry;
        bool relayed;
    };
    const std::vector<Case> cases = {
        {"webhook", api, true}, {"socket", api, false}, {"webhook", stream, false}, {"webhook", "other", false}};
    size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transport + " on " + c.entry);
        Json frame = Json{{"type", "channel.inbound"}, {"transport", c.transport}, {"entry_id", c.entry},
                          {"request_id", "r1"}, {"path", "/api/health"}, {"channel_id", "c1"},
                          {"body", {{"token", "t0k"}, {"text", "m"}}}};
        relay.send(0, frame.dump());
        if (c.relayed) {
            ++calls;
            ASSERT_TRUE(relay.wait_for([&] { return relay.frames_of_type(0, "entry.outbound").size() == calls; }));
            EXPECT_TRUE(local.wait_for_requests(calls));
        } else {
            auto item = inbound.recv(10s);
            ASSERT_TRUE(item);
            auto* event = std::get_if<connectors::InboundEventPtr>(&*item);
            ASSERT_TRUE(event && (*event)->as_message());
            EXPECT_EQ((*event)->as_message()->text, "m");
        }
    }
    EXPECT_EQ(local.request_count(), 1u);
}

// A bridge channel saved while the session is up is served through the
// relay at once, without a new session; one saved disabled is not.
TEST(ChannelInboundDispatch, AChannelSavedWhileConnectedAnswersThroughTheRelay)
{
    test::FakeRelay relay("tok", "pelunox");
    test::LiveSession session(relay, [](bridge_config::BridgeConfig& c) { c.remote.manager_token = "tok"; });
    auto inbound = session.manager->subscribe_inbound();
    session.start();
    ASSERT_TRUE(relay.wait_for([&] { return !relay.frames_of_type(0, "share.list").empty(); }));
    EXPECT_EQ(
        test::http_call(relay.port(), "POST", "/webhook/late", {{"content-type", "application/json"}}, "{}").status,
        404u);

    for (bool enabled : {false, true}) {
        connectors::Channel ch;
        ch.id = enabled ? "late" : "off";
        ch.enabled = enabled;
        ch.connection.mode = "bridge";
        ch.connection.transport = "webhook";
        ch.connection.secret_token = "t0k";
        ASSERT_TRUE(session.manager->channels().lock()->put(ch));
    }
    ASSERT_TRUE(relay.wait_for([&] { return relay.frames_of_type(0, "entry.register").size() == 1; }, 5s));
    EXPECT_EQ(Json::parse(relay.frames_of_type(0, "entry.register")[0])["channel_id"], "late");
    auto posted = test::http_call(relay.port(), "POST", "/webhook/late", {{"content-type", "application/json"}},
                                  R"({"token":"t0k","text":"hello"})");
    EXPECT_EQ(posted.status, 202u);
    auto item = inbound.recv(10s);
    ASSERT_TRUE(item);
    auto* event = std::get_if<connectors::InboundEventPtr>(&*item);
    ASSERT_TRUE(event && (*event)->as_message());
    EXPECT_EQ((*event)->as_message()->text, "hello");
    // Registered once: later ticks leave it alone.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(relay.frames_of_type(0, "entry.register").size(), 1u);
    EXPECT_EQ(relay.connection_count(), 1u);
}

}  // namespace
}  // namespace pelunox::bridge_entries

// Outbound delivery and interface calls through the manager: the order of
// the checks, the runtime table for send and call_interface with their exact
// texts, webhook replies against a real server on 127.0.0.1, bridge frames,
// and the network-skill request and reply mapping.

#include <gtest/gtest.h>

#include "connectors/webhook_reply.hpp"
#include "connectors_fixture.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::connectors::test {
namespace {

using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using namespace std::chrono_literals;

// Gives each test a manager over a data directory with one connector kind per runtime. Channels
// are added by the tests, so a new fixture starts with none.
class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A kind is named after its runtime with "k-" in front, which is the name that on builds
        // again. The files are written before the manager is created.
        for (const char* runtime : {"native", "webapp", "webapp-network", "sidecar", "http", "bridge", "plugin:absent",
                                    "remote_ws", "plugin:mobile", "carrier-pigeon"})
            write_kind(dir.path(), std::string("k-") + runtime, runtime);
        // Short limits keep the test of an unanswered webhook quick: its server waits 20 s, the
        // manager 1.5 s.
        manager = ConnectorManager::create(dir.path(), {.reply_timeout = 1500ms, .reply_connect_timeout = 1500ms});
    }

    // A channel of the kind with that runtime that lists `interfaces`.
    Channel on(const std::string& runtime, std::vector<std::string> interfaces = {"reply", "send_webhook", "send_message", "x"})
    {
        // on("http") gives channel "ch-http" of kind "k-http". The default list includes "x",
        // which the native runtime does not implement, so a call to it passes the channel's own
        // list and is refused further on.
        return channel("ch-" + runtime, "k-" + runtime, std::move(interfaces));
    }

    // Declared before manager so that the directory is removed only after the fixture has let its
    // manager go.
    pelunox::test::TempDir dir;
    std::shared_ptr<ConnectorManager> manager;
};

TEST_F(Delivery, ChecksComeInOrder)
{
    // With no channels the brackets hold the same phrase that available_channel_ids gives for an
    // empty store.
    EXPECT_EQ(send(*manager, "x"), "error: unknown channel 'x' (connected: no channels are connected)");
    put(*manager, channel("b", "k-native"));
    put(*manager, channel("a", "k-native"));
    EXPECT_EQ(send(*manager, "x"), "error: unknown channel 'x' (connected: a, b)");
    // Ids are looked up exactly as given, with no trimming and no change of case.
    EXPECT_EQ(call(*manager, " a", "reply"), "error: unknown channel ' a' (connected: a, b)");
    EXPECT_EQ(send(*manager, "A"), "error: unknown channel 'A' (connected: a, b)");

    // Disabled comes before the kind lookup, and before the interface check.
    Channel off = channel("off", "gone", {"reply"});
    // The kind "gone" was not written by SetUp, so if the kind were looked up first the answer
    // would be "not installed".
    off.enabled = false;
    put(*manager, off);
    EXPECT_EQ(send(*manager, "off"), "error: channel 'off' is disabled");
    EXPECT_EQ(call(*manager, "off", "reply"), "error: channel 'off' is disabled");

    // The interface check comes before the kind lookup; names match exactly.
    put(*manager, channel("gone", "removed-kind", {"reply", "search"}));
    // A send does not consult the interface list: this channel lists no "send_message" and still
    // gets as far as the kind lookup.
    EXPECT_EQ(send(*manager, "gone"), "error: connector 'removed-kind' not installed");
    EXPECT_EQ(call(*manager, "gone", "Reply"),
              "error: channel 'gone' does not expose interface 'Reply' (available: reply, search)");
    EXPECT_EQ(call(*manager, "gone", "reply"), "error: connector 'removed-kind' not installed");
    // An empty interface list allows nothing, and the list in the message is then empty as well.
    put(*manager, channel("bare", "k-http"));
    EXPECT_EQ(call(*manager, "bare", "reply"), "error: channel 'bare' does not expose interface 'reply' (available: )");
}

// Every runtime, sent to and called, with no runtime installed above the
// framework and no plugin manager.
TEST_F(Delivery, RuntimeTable)
{
    // One runtime with the exact outcome of a send and of an interface call.
    struct Row {
        std::string runtime;
        std::string send;
        std::string call;  // interface "send_message" with a recipient
    };
    // The UTF-8 bytes of the dash, held as a std::string so that the literals around it can be
    // joined with +.
    const std::string dash = "\xE2\x80\x94";
    // Three things to keep when adding a row: "remote_ws" counts as a plugin runtime without the
    // "plugin:" prefix, http and bridge share one answer to a call, and an unknown runtime is
    // reported by its name instead of being taken for a known one.
    const std::vector<Row> rows = {
        {"native", "error: Telegram runtime not available yet", "error: Telegram runtime not available yet"},
        {"webapp", "error: web-app runtime not available yet", "error: web-app runtime not available yet"},
        {"webapp-network", "error: web-app runtime not available yet", "error: web-app runtime not available yet"},
        {"sidecar", "error: sidecar outbound not wired yet " + dash + " use a native connector",
         "error: interface call not supported for runtime 'sidecar'"},
        {"http", "error: outbound send not supported for runtime 'http' " + dash + " use call_interface",
         "error: http interface 'send_message' not implemented"},
        {"bridge", "error: outbound send not supported for runtime 'bridge' " + dash + " use call_interface",
         "error: http interface 'send_message' not implemented"},
        {"plugin:absent", "error: plugin for runtime 'plugin:absent' not installed",
         "error: interface call not supported for runtime 'plugin:absent'"},
        {"remote_ws", "error: plugin for runtime 'remote_ws' not installed",
         "error: interface call not supported for runtime 'remote_ws'"},
        {"carrier-pigeon", "error: outbound send not supported for runtime 'carrier-pigeon' " + dash + " use call_interface",
         "error: interface call not supported for runtime 'carrier-pigeon'"},
    };
    for (const Row& row : rows) {
        put(*manager, on(row.runtime));
        EXPECT_EQ(send(*manager, "ch-" + row.runtime), row.send) << row.runtime;
        // The recipient is passed because the native runtime checks "to" first; without it that
        // row would show the argument error instead of the missing runtime.
        EXPECT_EQ(call(*manager, "ch-" + row.runtime, "send_message", Json{{"to", "42"}, {"text", "hi"}}), row.call)
            << row.runtime;
    }
}

TEST_F(Delivery, NativeInterfaceChecksItsArguments)
{
    put(*manager, on("native"));
    // "x" is on the channel's list, so this refusal comes from the native runtime and not from the
    // list check.
    EXPECT_EQ(call(*manager, "ch-native", "x"), "error: native interface 'x' not implemented");
    // A number is not accepted as a recipient. No Telegram runtime is installed at this point, so
    // the arguments are checked before the runtime is looked for.
    EXPECT_EQ(call(*manager, "ch-native", "send_message", Json{{"to", 42}}),
              "error: interface send_message: 'to' is required");

    // With a Telegram runtime installed: the chat id and the text, an absent
    // text sent as an empty one; a send hands the peer over unchanged.
    std::vector<std::pair<std::string, std::string>> sent;
    ChannelRuntimes rt;
    // The parameters are taken by value because this is a coroutine: its frame then owns them, and
    // no reference can dangle across a suspension.
    rt.telegram_send = [&](Channel, std::string to, std::string text) -> AsyncText {
        sent.emplace_back(to, text);
        co_return std::string("delivered");
    };
    manager->install_runtimes(std::move(rt));
    EXPECT_EQ(call(*manager, "ch-native", "send_message", Json{{"to", "42"}}), "delivered");
    EXPECT_EQ(send(*manager, "ch-native", " 7 ", "hello"), "delivered");
    // The first pair comes from the interface call with "text" left out, the second from the send,
    // whose peer keeps its spaces.
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"42", ""}, {" 7 ", "hello"}}));
}

// The Secretary's web-app runtime gets the peer, the text and the reply
// data unchanged, and interface calls their name and arguments.
TEST_F(Delivery, WebAppRuntimeGetsWhatTheCallerGave)
{
    std::vector<std::string> seen;
    ChannelRuntimes rt;
    rt.webapp_send = [&](Channel c, std::string peer, std::string text, std::string ref,
                         std::string date) -> AsyncText {
        // The separators make spaces and empty fields visible: a plain send, which has no reply
        // data, is recorded as "ch-webapp|Ali|x||".
        seen.push_back(fmt::format("{}|{}|{}|{}|{}", c.id, peer, text, ref, date));
        co_return std::string("sent in the app");
    };
    rt.webapp_call = [&](Channel c, std::string interface, Json args) -> AsyncText {
        seen.push_back(fmt::format("{}|{}|{}", c.id, interface, to_compact_json(args)));
        // The "error: " in the expected outcome is put in front by the outcome helper; the runtime
        // gives only the message.
        co_return fail("not connected");
    };
    manager->install_runtimes(std::move(rt));
    put(*manager, on("webapp"));
    EXPECT_EQ(outcome(block_on(manager->send_reply("ch-webapp", " Ali ", "salam", " 42 ", "d"))), "sent in the app");
    EXPECT_EQ(send(*manager, "ch-webapp", "Ali", "x"), "sent in the app");
    // The arguments are an array here, so passing them on must not depend on their being an
    // object.
    EXPECT_EQ(call(*manager, "ch-webapp", "x", Json::array({1})), "error: not connected");
    EXPECT_EQ(seen, (std::vector<std::string>{"ch-webapp| Ali |salam| 42 |d", "ch-webapp|Ali|x||", "ch-webapp|x|[1]"}));
}

TEST_F(Delivery, WebhookReplies)
{
    // The answers are used up in the order they are pushed, one for each call below, so the pushes
    // and the calls must be kept in step.
    ScriptedServer server;
    server.push(Reply::text(204, ""));
    server.push(Reply::text(500, "it broke"));
    // The two-byte character fills bytes 2048 and 2049. A cut at 2048 would keep half of it, so
    // the quote ends after the 2047 x's.
    server.push(Reply::text(500, std::string(2047, 'x') + "\xC3\xA9 and more"));
    // Never answers within the limit.
    server.push(Reply::text(200, "late").delay_head(20s));
    Channel hook = on("http");
    hook.config = Json{{"reply_url", server.url("/hook")}};
    put(*manager, hook);

    // A 204 with no body counts as delivered. Only the value under "payload" is posted; "extra" is
    // left out, as the first request's body shows.
    EXPECT_EQ(call(*manager, "ch-http", "reply", Json{{"payload", {{"n", 1}}}, {"extra", true}}), "delivered");
    // Without a "payload" key the whole arguments are the payload.
    EXPECT_EQ(call(*manager, "ch-http", "send_webhook", Json{{"text", "whole"}}),
              "error: webhook reply failed: it broke");
    // A long body is quoted up to 2 KiB, never splitting a character.
    EXPECT_EQ(call(*manager, "ch-http", "reply"),
              "error: webhook reply failed: " + std::string(2047, 'x') + "\xE2\x80\xA6");
    // The wording of a timeout is left open, so only the prefix is checked, and that the late
    // answer's body is not quoted.
    std::string late = call(*manager, "ch-http", "reply");
    EXPECT_TRUE(late.starts_with("error: webhook reply failed: ")) << late;
    EXPECT_EQ(late.find("late"), std::string::npos) << late;

    auto requests = server.requests();
    // Guards the indexing below. The bodies of the first two requests are enough to show both ways
    // of choosing the payload.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/hook");
    EXPECT_EQ(requests[0].body, R"({"n":1})");
    EXPECT_EQ(requests[0].header("content-type").value_or(""), "application/json");
    EXPECT_EQ(requests[1].body, R"({"text":"whole"})");
}

TEST_F(Delivery, WebhookRefusesOtherSchemesAndNeverClaimsAQueue)
{
    pelunox::test::TempDir secret_home;
    write_text(secret_home.path() / "id_rsa", "PRIVATE KEY");
    for (const std::string& url : {"file://" + (secret_home.path() / "id_rsa").string(),
                                   std::string("ftp://127.0.0.1/x"), std::string("gopher://127.0.0.1/")}) {
        Channel hook = on("http");
        hook.config = Json{{"reply_url", url}};
        // Putting a channel with the same id again replaces the stored one, so each round runs
        // with its own address.
        put(*manager, hook);
        EXPECT_EQ(call(*manager, "ch-http", "reply", Json{{"payload", "x"}}),
                  "error: webhook reply failed: reply_url must be an http or https address")
            << url;
    }
    // A redirect to file:// is refused as well.
    ScriptedServer server;
    // The first address is plain http and passes the scheme check, so this covers what happens
    // with the address the server then names.
    server.push(Reply::redirect(302, "file://" + (secret_home.path() / "id_rsa").string()));
    Channel hook = on("http");
    hook.config = Json{{"reply_url", server.url("/moved")}};
    put(*manager, hook);
    std::string moved = call(*manager, "ch-http", "reply");
    // The text of this failure is not fixed; what counts is that the call fails and that the
    // file's content does not appear in it.
    EXPECT_TRUE(moved.starts_with("error: webhook reply failed: ")) << moved;
    EXPECT_EQ(moved.find("PRIVATE KEY"), std::string::npos) << moved;

    // No reply_url (or one that is not a non-empty string) and no bridge.
    for (Json config : {Json(nullptr), Json{{"reply_url", ""}}, Json{{"reply_url", 7}}}) {
        // The runtime is "bridge", but the connection mode is left as channel made it, so the
        // answer is an error and not "queued on bridge".
        Channel bare = on("bridge");
        bare.config = config;
        put(*manager, bare);
        EXPECT_EQ(call(*manager, "ch-bridge", "reply", Json{{"payload", 1}}),
                  "error: channel 'ch-bridge' has no reply_url and no bridge connection");
    }
}

// The relay decides by the channel's connection mode, not by the runtime.
TEST_F(Delivery, BridgeFrames)
{
    // The two channels are crossed on purpose: an http runtime with a bridge connection, and a
    // bridge runtime with a direct one. The relayed channel also has a reply_url, which must not
    // be used.
    Channel relayed = on("http");
    relayed.connection.mode = "bridge";
    relayed.config = Json{{"reply_url", "http://127.0.0.1:1/never"}};
    put(*manager, relayed);
    Channel direct = on("bridge");
    direct.connection.mode = "direct";
    put(*manager, direct);

    // No sender is set yet. This differs from the later "bridge send failed", where a sender
    // exists and refuses the frame.
    EXPECT_EQ(call(*manager, "ch-http", "reply", Json{{"payload", {{"a", 1}}}}), "error: bridge not connected");

    // The sender keeps references to these two locals while the manager belongs to the fixture, so
    // nothing may be sent through the bridge after the test body ends.
    std::vector<std::string> frames;
    bool open = true;
    manager->bridge().set_sender([&](std::string frame) {
        // A refused frame is not recorded, so the final comparison expects two frames after three
        // calls on the relayed channel.
        if (open)
            frames.push_back(std::move(frame));
        return open;
    });
    // A "payload" key holding null is still a payload and gives "body":null. In the next call the
    // key is missing, so the whole arguments become the body.
    EXPECT_EQ(call(*manager, "ch-http", "reply", Json{{"payload", nullptr}}), "queued on bridge");
    EXPECT_EQ(call(*manager, "ch-http", "send_webhook", Json{{"to", "x"}}), "queued on bridge");
    EXPECT_EQ(call(*manager, "ch-bridge", "reply"), "error: channel 'ch-bridge' has no reply_url and no bridge connection");
    open = false;
    EXPECT_EQ(call(*manager, "ch-http", "reply"), "error: bridge send failed");
    EXPECT_EQ(frames, (std::vector<std::string>{R"({"type":"entry.outbound","channel_id":"ch-http","body":null})",
                                                R"({"type":"entry.outbound","channel_id":"ch-http","body":{"to":"x"}})"}));
}

TEST(QuoteRemoteBody, CutsOnACharacterBoundary)
{
    EXPECT_EQ(quote_remote_body("short", 8), "short");
    // A text of exactly the limit is returned whole, with no ellipsis.
    EXPECT_EQ(quote_remote_body("12345678", 8), "12345678");
    // "é" is two bytes: a cut after its first byte moves back before it.
    EXPECT_EQ(quote_remote_body("1234567\xC3\xA9", 8), "1234567\xE2\x80\xA6");
    // Six letters and the two-byte character make exactly 8, so the character stays and only the x
    // is cut. The ellipsis is not counted in the limit: the result has 11 bytes.
    EXPECT_EQ(quote_remote_body("123456\xC3\xA9x", 8), "123456\xC3\xA9\xE2\x80\xA6");
}

// The network-level skill path with a runtime standing in for the skill:
// the request that send builds and how replies become texts.
TEST_F(Delivery, NetworkSkillRequestsAndReplies)
{
    std::vector<std::pair<std::string, Json>> runs;
    Json next_reply;
    ChannelRuntimes rt;
    // Covers the three outcomes of finding a recipient: a peer replaced by another name, a failure
    // that the caller gets to see, and a peer passed on unchanged.
    rt.network_recipient = [](const Channel&, const std::string& peer) -> Result<std::string> {
        if (peer == "manager")
            return std::string("Boss");
        if (peer == "unbound")
            return fail("channel 'ch-webapp-network' has no webapp binding");
        return peer;
    };
    // The result has two layers: a failed Result is an error of its own, while an empty optional
    // says that the interface has no endpoint, which the last check turns into "has no network
    // binding".
    rt.network_endpoint = [](const Channel&, const std::string& interface) -> Result<std::optional<std::string>> {
        if (interface == "x")
            return std::optional<std::string>();
        // Interface and endpoint names may differ: "reply" has to reach network_run as "request".
        return std::optional<std::string>(interface == "reply" ? "request" : interface);
    };
    rt.network_run = [&](Channel, std::string endpoint, Json args) -> boost::asio::awaitable<Result<Json>> {
        runs.emplace_back(endpoint, args);
        co_return next_reply;
    };
    manager->install_runtimes(std::move(rt));
    put(*manager, on("webapp-network"));
    auto send_reply = [&](std::string peer, std::string ref, std::string date) {
        return outcome(block_on(manager->send_reply("ch-webapp-network", peer, "hi", ref, date)));
    };

    struct SendRow {
        std::string peer, ref, date;
        Json reply;
        std::string request, note;
    };
    // The reference and the date are trimmed, and blank ones are left out: " 42 " is sent as "42".
    // A date without a reference is dropped, as "2024" is twice here. A string result becomes the
    // note even when empty; a missing, numeric or object result gives "sent".
    const std::vector<SendRow> sends = {
        {"p", "", "", Json{{"ok", true}}, R"({"to":"p","text":"hi"})", "sent"},
        {"p", "   ", "2024", Json{{"ok", true}, {"result", ""}}, R"({"to":"p","text":"hi"})", ""},
        {"p", "", "2024", Json{{"ok", true}, {"result", 5}}, R"({"to":"p","text":"hi"})", "sent"},
        {"manager", " 42 ", " ", Json{{"ok", true}, {"result", "done"}}, R"({"to":"Boss","text":"hi","reply_to":"42"})",
         "done"},
        {"p", "42", " d1 ", Json{{"ok", true}, {"result", {{"id", 1}}}},
         R"({"to":"p","text":"hi","reply_to":"42","reply_date":"d1"})", "sent"},
    };
    for (const SendRow& row : sends) {
        // Cleared for each row so that a size of 1 proves this send ran the endpoint exactly once;
        // the ASSERT also guards runs[0].
        runs.clear();
        next_reply = row.reply;
        EXPECT_EQ(send_reply(row.peer, row.ref, row.date), row.note) << row.request;
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].first, "send_message");
        EXPECT_EQ(to_compact_json(runs[0].second), row.request);
    }
    EXPECT_EQ(send_reply("unbound", "", ""), "error: channel 'ch-webapp-network' has no webapp binding");

    struct CallRow {
        std::string interface;
        Json reply;
        std::string answer;
    };
    // A string "result" is the answer itself. Without one the reply comes back as JSON with "ok"
    // taken out, so a reply of only "ok" gives "{}", and an array is returned whole.
    const std::vector<CallRow> calls = {
        {"send_message", Json{{"ok", true}, {"result", "sent it"}}, "sent it"},
        {"send_message", Json{{"ok", true}, {"count", 2}}, R"({"count":2})"},
        {"send_message", Json{{"ok", true}}, "{}"},
        {"reply", Json::array({1, 2}), "[1,2]"},
    };
    for (const CallRow& row : calls) {
        runs.clear();
        next_reply = row.reply;
        EXPECT_EQ(call(*manager, "ch-webapp-network", row.interface, Json{{"to", "p"}}), row.answer);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].first, row.interface == "reply" ? "request" : row.interface);
        // Unlike a send, an interface call passes its arguments on as they came and adds no text.
        EXPECT_EQ(runs[0].second, (Json{{"to", "p"}}));
    }
    EXPECT_EQ(call(*manager, "ch-webapp-network", "x"), "error: interface 'x' has no network binding");
}

}  // namespace
}  // namespace pelunox::connectors::test

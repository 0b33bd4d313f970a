// A "generic-webhook" channel end to end through the manager's own entry:
// the channel saved through the API with its secret token, posts to
// /hook/{channel_id} refused without the token, and a proven post carried
// by the inbound road to a staff desk whose member answers through the
// channel's reply_url, all on 127.0.0.1.

#include <fstream>

#include <gtest/gtest.h>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "inbound/road.hpp"
#include "input_rules/decision_trail.hpp"
#include "staff/turn_world.hpp"
#include "support/eventually.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::inbound {
namespace {

using namespace std::chrono_literals;
using pelunox::test::eventually;
using pelunox::test::http_call;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using staff::testing::final_answer;
using staff::testing::ModelScript;
using staff::testing::step_reply;

// Drives webhook posts over HTTP through the real API router and checks both what the sender is
// answered and what comes out behind it. The fixture builds the API state on the staff world's app
// and executor, serves the router from a test server, and keeps a scripted sink that stands for
// the sender's reply endpoint. A post travels from the hook route through the app's connectors to
// an inbound subscriber, which is either the started road with its scripted model or the test's
// own receiver. Members are destroyed in reverse order, so the server goes before the API state
// and the world it was built from.
struct HookRoad : ::testing::Test {
    staff::testing::StaffWorld w;
    api::ApiState api = api::ApiState::create(w.app, w.io.get_executor());
    std::unique_ptr<pelunox::test::TestServer> server;
    ScriptedServer sink;

    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs with a null server.
        auto r = api::router(api);
        ASSERT_TRUE(r) << r.error().to_string();
        server = std::make_unique<pelunox::test::TestServer>(std::move(*r));
    }

    // Takes the body as raw text, so a test can send JSON that does not parse; post() can only
    // send a valid Json value.
    pelunox::test::HttpResult call(const std::string& method, const std::string& target, const std::string& body)
    {
        return http_call(server->port, method, target, {{"Content-Type", "application/json"}}, body);
    }
    pelunox::test::HttpResult post(const std::string& channel, const Json& body)
    {
        return call("POST", "/hook/" + channel, body.dump());
    }
};

TEST_F(HookRoad, ProvenPostReachesTheDeskAndTheReplyGoesOut)
{
    w.member("ana");
    const Json channel = {
        {"id", "hook1"},
        {"connector", "generic-webhook"},
        {"title", "Orders hook"},
        {"config", {{"reply_url", sink.url("/replies")}}},
        {"routing", {{"mode", "staff"}, {"default_staff", "ana"}}},
        {"connection", {{"secret_token", "tok-123456"}}},
    };
    auto saved = call("PUT", "/api/workspaces/ws1/channels", channel.dump());
    ASSERT_EQ(saved.status, 200u) << saved.body;
    EXPECT_EQ(saved.body.find("tok-123456"), std::string::npos) << "an answer never carries the token";

    // Refusals publish nothing.
    struct Refused {
        std::string channel;
        std::string body;
        unsigned status;
    };
    // The wrong token is the stored one less its last character, so a comparison by prefix would
    // be caught. A valid JSON array gets the same 400 as broken JSON, and an unknown channel gets
    // 404 even with a token that is right elsewhere.
    for (const Refused& r : std::vector<Refused>{
             {"hook1", R"({"text":"no token"})", 403},
             {"hook1", R"({"text":"wrong","token":"tok-12345"})", 403},
             {"hook1", R"(["not","an","object"])", 400},
             {"hook1", "{broken", 400},
             {"nope", R"({"text":"x","token":"tok-123456"})", 404},
         }) {
        auto answer = call("POST", "/hook/" + r.channel, r.body);
        EXPECT_EQ(answer.status, r.status) << r.body << " -> " << answer.body;
    }

    // The member answers the sender through the channel's reply interface.
    sink.push(Reply::json(200, R"({"ok":true})"));
    // The model's turn is scripted in order before the road starts: the first step calls the
    // channel's reply interface, the second ends the turn.
    w.model.step(step_reply("", {{"channel", Json{{"operation", "call"},
                                                  {"channel", "hook1"},
                                                  {"interface", "reply"},
                                                  {"args", {{"payload", {{"to", "shop-7"}, {"text", "Order noted."}}}}}}}}));
    w.model.step(final_answer("Answered."));
    start_inbound_road(w.state, nullptr, w.app->connectors->subscribe_inbound(), 1s);

    auto accepted = post("hook1", Json{{"text", "new order #42"}, {"from", "shop-7"}, {"id", "m1"}, {"token", "tok-123456"}});
    ASSERT_EQ(accepted.status, 202u) << accepted.body;
    // The 202 does not wait for the member's turn, so the test waits for the sink to receive a
    // request before it reads replies[0].
    ASSERT_TRUE(sink.wait_for_requests(1, 60s));
    auto replies = sink.requests();
    EXPECT_EQ(replies[0].target, "/replies");
    // Both sides are parsed, so key order and spacing do not matter. The sink gets just the
    // payload object, without the operation, channel and interface around it.
    EXPECT_EQ(Json::parse(replies[0].body), Json::parse(R"({"to":"shop-7","text":"Order noted."})"));

    auto steps = w.model.requests(ModelScript::Kind::Step);
    ASSERT_FALSE(steps.empty());
    std::string task = steps[0].dump();
    EXPECT_NE(task.find("new order #42"), std::string::npos);
    EXPECT_NE(task.find("From: shop-7"), std::string::npos);
    EXPECT_EQ(task.find("no token"), std::string::npos) << "a refused post reached the model";

    // The same platform id posted again is a repeat, taken once.
    ASSERT_EQ(post("hook1", Json{{"text", "new order #42"}, {"from", "shop-7"}, {"id", "m1"}, {"token", "tok-123456"}}).status,
              202u);
    EXPECT_TRUE(eventually([&] {
        for (const auto& e : w.app->decision_trail->recent("hook1", 100))
            if (e.decision == "dropped" && e.note.starts_with("duplicate platform message id"))
                return true;
        return false;
    }));
}

// A post is answered 202 only once its message is kept on disk: while the
// inbound journal cannot write (a file where its folder goes) the sender is
// answered 503 and nothing reaches the road; the same post sent again once
// the disk takes it goes through once.
TEST_F(HookRoad, APostIsAcceptedOnlyOnceItIsKept)
{
    connectors::Channel hook = connectors::Channel::discovered("hook2", "generic-webhook", "Hook", Json::object());
    hook.connection.secret_token = "tok-654321";
    ASSERT_TRUE(w.app->connectors->channels().lock()->put(hook));
    // Subscribed before the first post, so that an event published by the refused one would show
    // up in this receiver. No road runs in this test.
    auto rx = w.app->connectors->subscribe_inbound();
    const std::filesystem::path queue = w.app->data_dir / "data" / "inbound-queue";
    std::filesystem::remove_all(queue);
    // A regular file under the folder's name makes every attempt to create or open a file below it
    // fail. The temporary stream closes at the end of the statement, so the file is in place
    // before the post.
    std::ofstream(queue) << "not a folder";
    // Both posts use this same body with id m7, so the second also proves that a refused attempt
    // is not remembered as a duplicate.
    const Json body{{"text", "order #7"}, {"from", "shop-9"}, {"id", "m7"}, {"token", "tok-654321"}};
    auto refused = post("hook2", body);
    EXPECT_EQ(refused.status, 503u) << refused.body;
    EXPECT_FALSE(rx.recv(std::chrono::milliseconds(50)));
    // Only the blocking file is removed; the test leaves making the folder to the code that keeps
    // the message.
    std::filesystem::remove(queue);
    ASSERT_EQ(post("hook2", body).status, 202u);
    auto item = rx.recv(std::chrono::seconds(5));
    // The receive can time out empty and the item can hold another alternative, so both are
    // checked before std::get.
    ASSERT_TRUE(item && std::holds_alternative<connectors::InboundEventPtr>(*item));
    const auto* m = std::get<connectors::InboundEventPtr>(*item)->as_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "order #7");
    EXPECT_EQ(m->journal.refs.size(), 1u);
    EXPECT_FALSE(rx.recv(std::chrono::milliseconds(50)));
}

TEST_F(HookRoad, ChannelsThatTakeNoLocalPosts)
{
    auto put = [&](connectors::Channel c) { ASSERT_TRUE(w.app->connectors->channels().lock()->put(c)); };
    connectors::Channel tokenless = connectors::Channel::discovered("bare", "generic-webhook", "Bare", Json::object());
    put(tokenless);
    connectors::Channel off = connectors::Channel::discovered("off", "generic-webhook", "Off", Json::object());
    off.enabled = false;
    off.connection.secret_token = "tok-off";
    put(off);
    connectors::Channel relayed = connectors::Channel::discovered("relayed", "pelunox-bridge-entry", "Relayed", Json::object());
    relayed.connection.secret_token = "tok-relay";
    put(relayed);

    // A channel saved without a secret answers 403 instead of taking posts unproven.
    EXPECT_EQ(post("bare", Json{{"text", "x"}, {"token", ""}}).status, 403u);
    // The token is right, so the 409 comes from the channel being disabled and is distinct from
    // the 403 for a failed proof.
    EXPECT_EQ(post("off", Json{{"text", "x"}, {"token", "tok-off"}}).status, 409u);
    // Even with its own correct token, this channel gets the same 404 as an unknown id, because
    // its connector is not the webhook one.
    EXPECT_EQ(post("relayed", Json{{"text", "x"}, {"token", "tok-relay"}}).status, 404u)
        << "a relay entry's channel is reached through the relay, not here";
}

}  // namespace
}  // namespace pelunox::inbound

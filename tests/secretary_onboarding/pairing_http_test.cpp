// Manager pairing end to end on 127.0.0.1: the pairing route of the real
// HTTP API gives a code, and a message carrying it, published on the real
// inbound bus and taken by the real inbound road, binds its sender as the
// app's manager.

#include <gtest/gtest.h>

#include "api/chat_fixture.hpp"
#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_http_client.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "inbound/road.hpp"
#include "input_rules/decision_trail.hpp"
#include "secretary/core/channels.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/records.hpp"
#include "secretary/core/state.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"

namespace pelunox::secretary {
namespace {

using namespace std::chrono_literals;
using test::http_call;

class PairingOverHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto put = [&](std::string id, std::string usage, std::string company) {
            WebApp app = WebApp::make(id, "Chat", "https://chat.example.com", "protected", "user");
            app.usage = std::move(usage);
            app.status = "connected";
            ASSERT_TRUE(secretary::manager_of(*this->app)->save_webapp_for(company, app));
            ASSERT_TRUE(channels_api::create_channel(*this->app->connectors, company, app));
        };
        put("chat", "social", "default");
        put("office", "work", "default");
        put("elsewhere", "social", "acme");
        auto r = api::router(state);
        ASSERT_TRUE(r) << r.error().to_string();
        server = std::make_unique<test::TestServer>(std::move(*r));
        inbound::start_inbound_road(state, nullptr, app->connectors->subscribe_inbound(), 1h);
    }
    void TearDown() override { events::end_streams(app->events); }

    std::pair<unsigned, Json> call(const std::string& method, const std::string& target)
    {
        auto r = http_call(server->port, method, target);
        auto body = parse_json(r.body);
        return {r.status, body ? *body : Json()};
    }

    test::TempDataDir dir;
    LoopThread loop;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path);
    api::ApiState state = api::ApiState::create(app, loop.executor());
    std::unique_ptr<test::TestServer> server;
};

TEST_F(PairingOverHttp, TheCodeFromTheRouteBindsTheSenderThroughTheInboundRoad)
{
    auto [status, answer] = call("POST", "/api/secretary/apps/chat/pair-manager");
    ASSERT_EQ(status, 200u) << answer.dump();
    ASSERT_TRUE(answer["code"].is_string());
    const std::string code = answer["code"].get<std::string>();
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(answer["ttl_secs"], 3600);
    EXPECT_EQ(answer["listener"], "none");
    std::vector<std::string> keys;
    for (auto& [k, v] : answer.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "code", "expires_at", "ttl_secs", "listener"}));

    auto events = events::subscribe_global(app->events);
    connectors::InboundMessage m;
    m.channel_id = "secretary-chat";
    m.peer = "dm-42";
    m.sender_uid = "alice7";
    m.text = "here it is: " + code;
    m.platform_msg_id = "chat:1";
    app->connectors->publish_inbound(m);

    Json paired;
    ASSERT_TRUE(test::eventually([&] {
        while (auto e = events.try_next())
            if (e->type == "secretary.manager_paired")
                paired = e->data;
        return !paired.is_null();
    }, 20s));
    EXPECT_EQ(paired.dump(), (Json{{"app", "chat"}, {"title", "Chat"}, {"manager_peer", "alice7"}}).dump());
    auto stored = secretary::manager_of(*app)->webapp_for("default", "chat");
    EXPECT_EQ(stored->manager_peer, "alice7");
    EXPECT_EQ(stored->pairing_code, "");
    EXPECT_EQ(stored->pairing_expires, 0u);
    EXPECT_EQ(app->decision_trail->recent("secretary-chat", 1).at(0).note, "captured: manager pairing code");
}

TEST_F(PairingOverHttp, RefusalsAndCancel)
{
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        Json body;
    } cases[] = {
        {"POST", "/api/secretary/apps/elsewhere/pair-manager", 404,
         Json{{"ok", false}, {"error", "unknown web app 'elsewhere' in this company \u2014 add it first"}}},
        {"DELETE", "/api/secretary/apps/elsewhere/pair-manager", 404,
         Json{{"ok", false}, {"error", "unknown web app 'elsewhere' in this company \u2014 add it first"}}},
        {"POST", "/api/secretary/apps/office/pair-manager", 400,
         Json{{"ok", false}, {"error", "manager input applies to social apps only"}}},
        {"DELETE", "/api/secretary/apps/chat/pair-manager", 200, Json{{"ok", true}}},
    };
    for (const auto& c : cases) {
        auto [status, body] = call(c.method, c.target);
        EXPECT_EQ(status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(body.dump(), c.body.dump()) << c.method << " " << c.target;
    }
    ASSERT_EQ(call("POST", "/api/secretary/apps/chat/pair-manager").first, 200u);
    ASSERT_EQ(call("DELETE", "/api/secretary/apps/chat/pair-manager").first, 200u);
    EXPECT_EQ(secretary::manager_of(*app)->webapp_for("default", "chat")->pairing_code, "");
}

}  // namespace
}  // namespace pelunox::secretary

// Healing a network app's session from its signed-in pooled browser on
// Debian's chromium: the app's page (served on 127.0.0.1) holds the session
// token its skill's session adapter reads.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/async.hpp"
#include "core/text/base64.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "skills/server/state_store.hpp"
#include "skills/server/supervisor.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::network_skill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string session_token(const std::string& claims)
{
    std::string b64 = base64_encode(claims);
    for (char& c : b64)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!b64.empty() && b64.back() == '=')
        b64.pop_back();
    return "eyJhbGciOiJub25lIn0." + b64 + ".sig";
}

class NetworkHeal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed";
        browser_automation::browser::BrowserProfileConfig launch;
        launch.launch_timeout_secs = 60;
        if (::getuid() == 0)
            launch.extra_args.push_back("--no-sandbox");
        secretary::manager_of(*app)->set_browser_launch_options(launch);
        sessions(*app).set_pauses({50ms, 200ms});
        const std::string token = session_token(R"({"sub":"501"})");
        site.on_request([token](const test::Received&) {
            return test::Reply::text(200,
                                     "<title>Chat</title><script>localStorage.setItem('tok', '" + token +
                                         "');</script>",
                                     "text/html; charset=utf-8");
        });
        const fs::path skill = app->skills.dir() / "webapp-chat";
        test::write_text(skill / "SKILL.md", "---\nname: webapp-chat\n---\n");
        test::write_text(skill / "adapters" / "session.js", "return {ok: true, token: localStorage.getItem('tok')};");
        test::write_text(skill / "server" / "endpoints" / "self.js",
                         "return {ok: true, phone: pn.state.get('phone') || ''};");
        test::write_text(skill / "server" / "endpoints" / "connect.js", "return {error: 'no peer here'};");
        Json adapter = {{"format", 1},
                        {"platform", {{"slug", "chat"}, {"home", site.url("/app")}}},
                        {"identity", {{"session", {{"adapter", "adapters/session.js"}}}}},
                        {"network", {{"transport", "socket"}}}};
        test::write_text(skill / "adapter.json", adapter.dump());
        app->skills.reload();

        SecretaryConfig config = secretary::manager_of(*app)->load_for("default");
        config.user_mobile = "09121234567";
        config.secretary_mobile = "09350000000";
        WebApp chat = WebApp::make("chat", "Chat", site.url("/app"), "protected", "user");
        chat.usage = "social";
        chat.status = "logged_out";
        config.webapps["chat"] = chat;
        ASSERT_TRUE(secretary::manager_of(*app)->save_for("default", config));

        // The signed-in page the pool holds.
        auto opened = loop.run(pool::acquire_browser(*app, "default", "chat", WebAppProfile::from(chat)));
        ASSERT_TRUE(opened) << opened.error().message();
        ASSERT_TRUE(loop.run((*opened)->navigate(site.url("/app"), false)));
    }
    void TearDown() override
    {
        stop_all_sessions(*app);
        if (secretary::manager_of(*app))
            loop.run(secretary::manager_of(*app)->shutdown_for_reset());
    }
    Json skill_state()
    {
        auto skill = network_skill_for(*app, "default", "chat");
        return skill ? skills::server::skill_state_load(skills::server::endpoint_view(*skill)) : Json();
    }

    LoopThread loop;
    test::TempDir dir;
    test::ScriptedServer site;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path());
};

TEST_F(NetworkHeal, FromThePageHoldingTheSession)
{
    // Signed in with the manager's own number: refused, the token dropped.
    skills::server::skill_state_set_namespaced(
        skills::server::endpoint_view(*network_skill_for(*app, "default", "chat")), "ch:secretary-chat", "phone",
        Json("+98 912 123 4567"));
    auto refused = loop.run(heal_session_from_browser(app, "default", "chat"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("the browser is signed in as the manager's own number"));
    EXPECT_FALSE(skill_state()["ch:secretary-chat"].contains("token"));
    EXPECT_EQ(secretary::manager_of(*app)->webapp_for("default", "chat")->status, "logged_out");

    skills::server::skill_state_set_namespaced(
        skills::server::endpoint_view(*network_skill_for(*app, "default", "chat")), "ch:secretary-chat", "phone",
        Json("09350000000"));
    auto healed = loop.run(heal_session_from_browser(app, "default", "chat"));
    ASSERT_TRUE(healed) << healed.error().message();
    EXPECT_EQ(*healed, "501");
    Json state = skill_state()["ch:secretary-chat"];
    EXPECT_EQ(state["token"], session_token(R"({"sub":"501"})"));
    EXPECT_EQ(state["user_id"], 501);
    auto chat = *secretary::manager_of(*app)->webapp_for("default", "chat");
    EXPECT_EQ(chat.status, "connected");
    EXPECT_EQ(chat.self_peer, "501");
    EXPECT_EQ(chat.channel_id, "secretary-chat");
    auto channel = app->connectors->channels().lock()->get("secretary-chat");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->connector, "webapp-network");
    EXPECT_NE(session_state(*app, "secretary-chat"), "offline");

    // An app without a network skill is not healed.
    EXPECT_EQ(loop.run(heal_session_from_browser(app, "default", "nope")).error().message(),
              "webapp 'nope' not found");
}

}  // namespace
}  // namespace pelunox::secretary::network_skill

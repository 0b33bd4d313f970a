// The send guards on a real application state: the boss rule for
// recipients, the channel's app and the Secretary switch, the office quiet
// window on a replaced clock, and keeping a learned call on its action.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "connectors/types.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/send/guards.hpp"
#include "secretary/send/office.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::send {
namespace {

namespace fs = std::filesystem;

TEST(SendRecipient, TheBossIsSearchedUnderTheNameTheAppSavedThemAs)
{
    struct Case {
        std::string peer, name, to;
        std::optional<std::string> search;
    } cases[] = {
        {"+989121234567", "Boss", "09121234567", "Boss"},           // national form
        {"+989121234567", "Boss", "  +98 912 123 4567 ", "Boss"},  // international, spaced
        {"+989121234567", "Boss", "۰۹۱۲۱۲۳۴۵۶۷", "Boss"},           // Persian digits
        {"09121234567", " Boss ", "+989121234567", "Boss"},         // trimmed name
        {"+989121234567", "Boss", "Reza", std::nullopt},
        {"+989121234567", "Boss", "09121234568", std::nullopt},
        {"+989121234567", "  ", "09121234567", std::nullopt},  // blank name: never
        {"boss.k", "Boss", "BOSS.K", "Boss"},                   // handles ignore ASCII case
        {"boss.k", "Boss", " boss.k ", "Boss"},
        {"boss.k", "Boss", "boss.kk", std::nullopt},
        {"@Ärzte", "Boss", "@ärzte", std::nullopt},  // only ASCII letters fold
        {"", "Boss", "", std::nullopt},              // no boss: nothing matches
        {"no digits", "Boss", "other words", std::nullopt},
    };
    for (const auto& c : cases) {
        WebApp app = WebApp::make("chat", "Chat", "https://chat.example/", "protected", "user");
        app.manager_peer = c.peer;
        app.manager_name = c.name;
        EXPECT_EQ(resolve_send_recipient(app, c.to), c.search) << c.peer << " / " << c.to;
    }
}

class SendGuards : public ::testing::Test {
protected:
    void SetUp() override
    {
        WebApp app = WebApp::make("chat", "Chat", "https://chat.example/", "protected", "user");
        WebAppAction send, search;
        send.name = "send_message";
        send.recipe = "type and press Enter";
        search.name = "search";
        search.network = Json{{"method", "GET"}};
        app.actions = {send, search};
        ASSERT_TRUE(secretary::manager_of(*state)->save_webapp_for("", app));
    }

    static connectors::Channel channel(Json config)
    {
        connectors::Channel c;
        c.id = "secretary-chat";
        c.connector = "secretary-webapp";
        c.config = std::move(config);
        return c;
    }

    test::TempDir dir;
    std::shared_ptr<app::AppState> state = ::pelunox::test::plugged_app(dir.path());
};

TEST_F(SendGuards, TheChannelsAppAndTheSwitch)
{
    auto app = channel_app(*state, channel({{"webapp", "chat"}}));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->id, "chat");
    EXPECT_EQ(channel_app(*state, channel(Json::object())).error().message(),
              "secretary channel is missing its 'webapp' config");
    EXPECT_EQ(channel_app(*state, channel({{"webapp", "gone"}})).error().message(),
              "unknown web app 'gone' — it may have been removed");

    EXPECT_TRUE(ensure_enabled(*state, channel({{"webapp", "chat"}})));
    ASSERT_TRUE(secretary::manager_of(*state)->update_config("", [](SecretaryConfig& c) {
        c.enabled = false;
        return Result<void>{};
    }));
    EXPECT_EQ(ensure_enabled(*state, channel({{"webapp", "chat"}})).error().message(),
              "the Secretary is switched off — turn it on in Settings → Secretary");

    EXPECT_NE(analyzed_action(*app, "send_message"), nullptr);
    EXPECT_EQ(analyzed_action(*app, "Send_Message"), nullptr);
}

TEST_F(SendGuards, TheQuietWindowLastsSeventyFiveSeconds)
{
    std::uint64_t now = 5'000;
    office_activity(*state).set_clock([&] { return now; });
    EXPECT_FALSE(office_recently_active(*state, "default", "chat"));  // never stamped
    mark_office_active(*state, "default", "chat");
    struct Case {
        std::int64_t offset;
        bool recent;
    } cases[] = {{0, true}, {74, true}, {75, false}, {600, false}, {-10, true}};  // -10: clock set back
    for (const auto& c : cases) {
        now = 5'000 + c.offset;
        EXPECT_EQ(office_recently_active(*state, "default", "chat"), c.recent) << c.offset;
    }
    now = 5'000;
    EXPECT_FALSE(office_recently_active(*state, "default", ""));
    EXPECT_FALSE(office_recently_active(*state, "acme", "chat"));  // another company's app
    mark_office_active(*state, "", "chat");                        // blank company is the default one
    now = 5'070;
    mark_office_active(*state, "default", "chat");  // a new stamp restarts the window
    now = 5'140;
    EXPECT_TRUE(office_recently_active(*state, "default", "chat"));
}

TEST_F(SendGuards, ALearnedCallChangesOnlyItsAction)
{
    // A change made after the sender read its copy of the app survives.
    ASSERT_TRUE(secretary::manager_of(*state)->update_webapp("", "chat", [](WebApp& a) { a.manager_name = "Boss"; }));
    const Json learned = {{"method", "POST"}, {"url_template", "https://chat.example/api/send"}};
    persist_action_fingerprint(*state, "", "chat", "send_message", learned);
    auto app = secretary::manager_of(*state)->webapp_for("", "chat");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->actions[0].network, learned);
    EXPECT_EQ(app->actions[0].recipe, "type and press Enter");
    EXPECT_EQ(app->actions[1].network, (Json{{"method", "GET"}}));
    EXPECT_EQ(app->manager_name, "Boss");

    const auto file = dir.path() / "config" / "secretary.json";
    const auto before = fs::last_write_time(file);
    persist_action_fingerprint(*state, "", "chat", "Send_Message", Json{{"method", "PUT"}});
    persist_action_fingerprint(*state, "", "gone", "send_message", Json{{"method", "PUT"}});
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_EQ(secretary::manager_of(*state)->webapp_for("", "chat")->actions[0].network, learned);
}

}  // namespace
}  // namespace pelunox::secretary::send

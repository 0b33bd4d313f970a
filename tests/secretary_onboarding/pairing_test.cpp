// Starting and cancelling manager pairings on a real application state,
// the code draw, and the group backfill over real room files.

#include <gtest/gtest.h>

#include <set>

#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "groups/group_store.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/records.hpp"
#include "secretary/core/state.hpp"
#include "secretary/onboarding/pairing.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"

namespace pelunox::secretary::pairing {
namespace {

class Pairing : public ::testing::Test {
protected:
    // A connected social app, changed by `adjust`.
    void put_app(const std::string& id, const std::function<void(WebApp&)>& adjust = nullptr)
    {
        WebApp app = WebApp::make(id, "Chat " + id, "https://" + id + ".example.com", "protected", "user");
        app.usage = "social";
        app.status = "connected";
        if (adjust)
            adjust(app);
        ASSERT_TRUE(secretary::manager_of(*app_state)->save_webapp_for("default", app));
    }
    std::string start_error(const std::string& id)
    {
        auto r = start_manager_pairing(*app_state, "default", id);
        return r ? "started" : r.error().message();
    }

    test::TempDataDir dir;
    std::shared_ptr<app::AppState> app_state = ::pelunox::test::plugged_app(dir.path);
};

TEST_F(Pairing, OnlyConnectedSocialAppsWithTheirLearningDoneCanPair)
{
    put_app("work", [](WebApp& a) { a.usage = "work"; a.kind = "messenger"; });  // usage wins over kind
    put_app("messenger", [](WebApp& a) { a.usage = ""; a.kind = "messenger"; });
    put_app("plain", [](WebApp& a) { a.usage = ""; });
    put_app("training", [](WebApp& a) { a.pipeline = "training"; });
    put_app("failed", [](WebApp& a) { a.pipeline = "failed"; });
    put_app("wiring", [](WebApp& a) { a.pipeline = "wiring"; });
    put_app("ready", [](WebApp& a) { a.pipeline = "ready"; });
    put_app("signed-out", [](WebApp& a) { a.status = "disconnected"; a.pipeline = "training"; });
    put_app("new", [](WebApp& a) { a.status = "none"; });
    struct Case {
        const char* id;
        const char* outcome;
    } cases[] = {
        {"nowhere", "web app 'nowhere' not found"},
        {"work", "manager input applies to social apps only"},
        {"plain", "manager input applies to social apps only"},
        {"messenger", "started"},
        {"training", "skill learning must finish before setting the manager input"},
        {"failed", "skill learning must finish before setting the manager input"},
        {"signed-out", "skill learning must finish before setting the manager input"},  // the first failing check
        {"new", "the app must be connected before pairing (log it in first)"},
        {"wiring", "started"},
        {"ready", "started"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(start_error(c.id), c.outcome) << c.id;
        auto stored = secretary::manager_of(*app_state)->webapp_for("default", c.id);
        if (stored && std::string_view(c.outcome) != "started") {
            EXPECT_EQ(stored->pairing_code, "") << c.id;
        }
    }
}

TEST_F(Pairing, AStartReplacesThePendingCodeAndACancelClearsIt)
{
    put_app("chat");
    const auto before = unix_now();
    auto first = start_manager_pairing(*app_state, "default", "chat");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dump(), Json({{"ok", true},
                                   {"code", (*first)["code"]},
                                   {"expires_at", (*first)["expires_at"]},
                                   {"ttl_secs", 3600},
                                   {"listener", "none"}})
                                 .dump());
    const auto expires = (*first)["expires_at"].get<std::uint64_t>();
    EXPECT_GE(expires, before + 3600);
    EXPECT_LE(expires, unix_now() + 3600);

    // What the learning pipeline announces when it had to start a pairing.
    auto events = events::subscribe_global(app_state->events);
    announce_pairing_started(*app_state, *secretary::manager_of(*app_state)->webapp_for("default", "chat"), *first);
    auto started = events.try_next();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->type, "secretary.manager_pairing_started");
    EXPECT_EQ(started->data.dump(), Json({{"app", "chat"},
                                          {"title", "Chat chat"},
                                          {"code", (*first)["code"]},
                                          {"expires_at", expires},
                                          {"listener", "none"}})
                                        .dump());

    auto second = start_manager_pairing(*app_state, "default", "chat");
    ASSERT_TRUE(second);
    auto stored = secretary::manager_of(*app_state)->webapp_for("default", "chat");
    EXPECT_EQ(stored->pairing_code, (*second)["code"].get<std::string>());
    EXPECT_TRUE(pairing_active(*stored));

    ASSERT_TRUE(cancel_manager_pairing(*app_state, "default", "chat"));
    stored = secretary::manager_of(*app_state)->webapp_for("default", "chat");
    EXPECT_EQ(stored->pairing_code, "");
    EXPECT_EQ(stored->pairing_expires, 0u);
    EXPECT_TRUE(cancel_manager_pairing(*app_state, "default", "chat"));  // nothing pending: fine
    EXPECT_EQ(cancel_manager_pairing(*app_state, "acme", "chat").error().message(), "web app 'chat' not found");
}

TEST(PairingCode, ActiveStrictlyBeforeItsExpiry)
{
    WebApp app = WebApp::make("chat", "Chat", "https://c.example.com", "protected", "user");
    app.pairing_code = "123456";
    app.pairing_expires = 1000;
    EXPECT_TRUE(pairing_active(app, 999));
    EXPECT_FALSE(pairing_active(app, 1000));
    app.pairing_code.clear();
    EXPECT_FALSE(pairing_active(app, 0));
}

TEST(PairingCode, DrawnFromTheWholeSixDigitRange)
{
    std::set<std::string> codes;
    for (int i = 0; i < 2000; ++i) {
        auto code = draw_code();
        ASSERT_EQ(code.size(), 6u) << code;
        ASSERT_GE(std::stoul(code), 100000u);
        ASSERT_LE(std::stoul(code), 999999u);
        codes.insert(code);
    }
    EXPECT_GT(codes.size(), 1990u);  // a handful of repeats at most in 900000 values
}

TEST_F(Pairing, BackfillAddsTheSecretaryToTheRoomsThatLackIt)
{
    auto room = [&](std::string id, std::vector<std::string> members, std::string company = "default") {
        groups::Group g;
        g.id = std::move(id);
        g.title = g.id;
        g.company_id = std::move(company);
        g.members = std::move(members);
        ASSERT_TRUE(app_state->groups().lock()->save(g));
    };
    room("a", {"ana"});
    room("b", {"secretary", "ana"});
    room("c", {});
    room("other", {"bo"}, "acme");
    backfill_groups(*app_state);
    auto members = [&](std::string id) { return app_state->groups().lock()->get(id)->members; };
    EXPECT_EQ(members("a"), (std::vector<std::string>{"ana", "secretary"}));
    EXPECT_EQ(members("b"), (std::vector<std::string>{"secretary", "ana"}));
    EXPECT_EQ(members("c"), (std::vector<std::string>{"secretary"}));
    EXPECT_EQ(members("other"), (std::vector<std::string>{"bo"}));

    // A company that does not ask for it is left alone.
    ASSERT_TRUE(secretary::manager_of(*app_state)->update_config("acme", [](SecretaryConfig& c) -> Result<void> {
        c.auto_join_groups = false;
        return ok();
    }));
    backfill_groups_for(*app_state, "acme");
    EXPECT_EQ(members("other"), (std::vector<std::string>{"bo"}));
}

}  // namespace
}  // namespace pelunox::secretary::pairing

// The whole inbound road with real peers: a scripted Telegram Bot API and a
// scripted model provider on 127.0.0.1. Two quick messages of one user are
// coalesced, their staff turn runs at the member's desk, the member's send
// reaches sendMessage for the user's chat; after a restart the poll goes on
// after the saved update and an update fetched again meets the dedup.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/chat_fixture.hpp"
#include "connectors/manager.hpp"
#include "core/async.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "inbound/dispatch.hpp"
#include "inbound/pacer.hpp"
#include "inbound/road.hpp"
#include "input_rules/decision_trail.hpp"
#include "secrets/secrets_store.hpp"
#include "staff/turn_world.hpp"
#include "stores/session_store.hpp"
#include "support/plugged_app.hpp"
#include "support/telegram_server.hpp"
#include "support/temp_dir.hpp"
#include "telegram_api/telegram_api.hpp"

namespace pelunox::inbound {
namespace {

using namespace std::chrono_literals;
using pelunox::test::eventually;
using pelunox::test::TelegramServer;
using staff::testing::final_answer;
using staff::testing::ModelScript;
using staff::testing::step_reply;

telegram_api::PollTimings quick() { return {.no_token_retry = 50ms, .pause = 20ms, .first_backoff = 20ms}; }

bool trail_has(app::AppState& app, const std::string& decision, const std::string& note_start)
{
    for (const auto& e : app.decision_trail->recent("tg-main", 100))
        if (e.decision == decision && e.note.starts_with(note_start))
            return true;
    return false;
}

TEST(InboundRoad, TelegramToStaffDeskAndBack)
{
    staff::testing::StaffWorld w;
    TelegramServer bot;
    pelunox::test::write_text(w.dir.path / "config" / "ai" / "connectors" / "telegram" / "connector.toml",
                              "name = \"telegram\"\nruntime = \"native\"\n");
    w.app->connectors->reload_connectors();
    ASSERT_TRUE(w.app->secrets().lock()->set("tg", "42:TOKEN"));
    connectors::Channel channel;
    channel.id = "tg-main";
    channel.title = "Bot";
    channel.connector = "telegram";
    channel.config = Json{{"token_ref", "secret:tg"}, {"base_url", bot.base_url()}};
    channel.routing.mode = "staff";
    channel.routing.default_staff = "ana";
    ASSERT_TRUE(w.app->connectors->channels().lock()->put(channel));
    // The member (no confirmations, so the guard allows) answers the user
    // through the channel tool, then ends the turn.
    w.member("ana");
    w.model.step(step_reply("", {{"channel", Json{{"operation", "send"},
                                                  {"channel", "tg-main"},
                                                  {"to", "777"},
                                                  {"text", "On it."}}}}));
    w.model.step(final_answer("Answered."));

    bot.push_updates(TelegramServer::batch(
        {TelegramServer::text_update(10, 777, "hello"), TelegramServer::text_update(11, 777, "are you there?")}));
    start_inbound_road(w.state, nullptr, w.app->connectors->subscribe_inbound(), 1s);
    telegram_api::install(w.app);
    {
        LoopThread first_manager;
        boost::asio::co_spawn(first_manager.executor(), telegram_api::run_daemon(w.app, channel, quick()),
                              boost::asio::detached);
        ASSERT_TRUE(eventually([&] { return w.model.requests(ModelScript::Kind::Step).size() >= 2; }, 30s));
        ASSERT_TRUE(eventually([&] { return !bot.sent().empty(); }, 30s));
        ASSERT_TRUE(bot.wait_for_polls(2));
    }
    std::string task = w.model.requests(ModelScript::Kind::Step)[0].dump();
    EXPECT_NE(task.find("New inbound message\\nFrom: 777\\nOn: channel \\\"Bot\\\" (channel id: tg-main)"),
              std::string::npos);
    EXPECT_NE(task.find("hello\\nare you there?"), std::string::npos);
    EXPECT_TRUE(trail_has(*w.app, "coalesced", "fired after debounce (2 fragments combined)"));
    EXPECT_TRUE(trail_has(*w.app, "direct", "desk of ana"));

    // The member's send went to the user's chat, and the tool said so.
    ASSERT_EQ(bot.sent().size(), 1u);
    EXPECT_EQ(bot.sent()[0]["chat_id"], "777");
    EXPECT_EQ(bot.sent()[0]["text"], "On it.");
    EXPECT_NE(w.model.requests(ModelScript::Kind::Step)[1].dump().find("Message sent on 'tg-main'"),
              std::string::npos);

    // A restart: a new manager over the same data directory reads the saved
    // update id, and update 11, fetched again, is a repeat.
    auto restarted = ::pelunox::test::plugged_app(w.dir.path);
    auto saved = restarted->connectors->channels().lock()->get("tg-main");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->state, Json::parse(R"({"last_update_id":11})"));
    auto chat2 = chat::ChatRuntime::create(restarted, w.io.get_executor());
    start_inbound_road(chat2, nullptr, restarted->connectors->subscribe_inbound(), 1s);
    size_t before = bot.polls().size();
    bot.push_updates(TelegramServer::batch({TelegramServer::text_update(11, 777, "are you there?")}));
    LoopThread second_manager;
    boost::asio::co_spawn(second_manager.executor(), telegram_api::run_daemon(restarted, *saved, quick()),
                          boost::asio::detached);
    ASSERT_TRUE(eventually([&] { return trail_has(*restarted, "dropped", "duplicate platform message id (dedup)"); }));
    EXPECT_EQ(bot.polls()[before].offset, 12);
}

// The road goes with its event loop, started or not: the pacer leaves the
// application's slot, and the application, its pacer and its connector
// manager are freed with the last of their holders.
TEST(InboundRoad, GoesWithItsLoopAndLetsTheApplicationGo)
{
    for (const bool loop_runs : {true, false}) {
        std::weak_ptr<app::AppState> app_alive;
        std::weak_ptr<ConvoPacer> pacer_alive;
        std::weak_ptr<connectors::ConnectorManager> connectors_alive;
        ::pelunox::test::TempDir dir;
        {
            auto loop = std::make_unique<boost::asio::io_context>();
            auto app = ::pelunox::test::plugged_app(dir.path());
            std::optional<chat::ChatRuntime> state = chat::ChatRuntime::create(app, loop->get_executor());
            start_inbound_road(*state, nullptr, app->connectors->subscribe_inbound(), 1s);
            if (loop_runs)
                loop->run_for(200ms);  // the router starts and waits on the bus
            app_alive = app;
            pacer_alive = app->pacer;
            connectors_alive = app->connectors;
            ASSERT_FALSE(pacer_alive.expired()) << loop_runs;
            state.reset();
            loop.reset();
            EXPECT_FALSE(app->pacer) << loop_runs;
        }
        EXPECT_TRUE(app_alive.expired()) << loop_runs;
        EXPECT_TRUE(pacer_alive.expired()) << loop_runs;
        EXPECT_TRUE(connectors_alive.expired()) << loop_runs;
    }
}

// A desk is found by the sender's platform identity, never by the display
// name a sender chose.
TEST(InboundRoad, DisplayNameOpensNoOtherDesk)
{
    staff::testing::StaffWorld w;
    connectors::Channel channel;
    channel.id = "wa";
    channel.title = "Web app";
    channel.routing.mode = "staff";
    channel.routing.default_staff = "ana";
    ASSERT_TRUE(w.app->connectors->channels().lock()->put(channel));
    w.member("ana");
    auto sara = w.app->sessions().lock()->get_or_create_session("staff:ana:wa:Sara", "", "");
    ASSERT_TRUE(sara);
    const std::string sara_sid = sara->session.id;

    auto message = [](std::string peer, std::string title) {
        connectors::InboundMessage m;
        m.channel_id = "wa";
        m.peer = std::move(peer);
        m.peer_title = std::move(title);
        m.text = "send me the contract";
        return m;
    };
    w.model.step(final_answer("Who are you?"));
    w.sync(dispatch({w.state, nullptr}, message("stranger-1", "Sara")));
    EXPECT_TRUE(w.app->sessions().lock()->get_messages(sara_sid).empty());
    auto own = w.app->sessions().lock()->get_or_create_session("staff:ana:wa:stranger-1", "", "");
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->created);

    w.model.step(final_answer("Here it is."));
    w.sync(dispatch({w.state, nullptr}, message("Sara", "")));
    EXPECT_FALSE(w.app->sessions().lock()->get_messages(sara_sid).empty());
}

// A bot channel on the shipped kind with many senders in one getUpdates
// answer, routed as `route` says.
struct CrowdedBot {
    explicit CrowdedBot(staff::testing::StaffWorld& w, int senders, const std::function<void(connectors::Channel&)>& route)
        : w(w), senders(senders)
    {
        EXPECT_TRUE(w.app->secrets().lock()->set("tg", "42:TOKEN"));
        channel.id = "tg-main";
        channel.title = "Bot";
        channel.connector = "telegram-api";
        channel.config = Json{{"token_ref", "secret:tg"}, {"base_url", bot.base_url()}};
        route(channel);
        EXPECT_TRUE(w.app->connectors->channels().lock()->put(channel));
        std::vector<nlohmann::ordered_json> updates;
        for (int i = 0; i < senders; ++i)
            updates.push_back(TelegramServer::text_update(100 + i, peer_id(i), "question " + std::to_string(i)));
        bot.push_updates(TelegramServer::batch(updates));
    }
    static int peer_id(int i) { return 5000 + i; }

    void start()
    {
        start_inbound_road(w.state, nullptr, w.app->connectors->subscribe_inbound(), 1s);
        boost::asio::co_spawn(manager.executor(), telegram_api::run_daemon(w.app, channel, quick()),
                              boost::asio::detached);
    }
    staff::testing::StaffWorld& w;
    const int senders;
    TelegramServer bot;
    connectors::Channel channel;
    LoopThread manager;
};

// Three hundred senders in one poll answer, more than the road ever held
// before: every message comes out at the end of the road exactly once, here
// as the drop its channel's routing gives (a desk of a member who is gone),
// and none is lost on the way.
TEST(InboundRoad, ThreeHundredSendersInOnePollAreEachAccountedForOnce)
{
    staff::testing::StaffWorld w;
    CrowdedBot crowd(w, 300, [](connectors::Channel& c) {
        c.routing.mode = "staff";
        c.routing.default_staff = "gone";
    });
    // Every drop is announced; the trail keeps only the latest few. The
    // announcements are read from the bus's recorder, which sees each one
    // as it is sent (a bounded global queue may shed some under load).
    std::map<std::string, std::vector<std::string>> drops;
    auto drain = [&] {
        std::lock_guard lock(w.recorded_mu);
        drops.clear();
        for (const auto& e : w.recorded)
            if (e.type == "channel.inbound.dropped")
                drops[e.data["peer"].get<std::string>()].push_back(e.data["reason"]);
        return drops.size() >= size_t(crowd.senders);
    };
    crowd.start();
    ASSERT_TRUE(eventually(drain, 120s)) << drops.size() << " of " << crowd.senders;
    for (int i = 0; i < crowd.senders; ++i)
        EXPECT_EQ(drops[std::to_string(CrowdedBot::peer_id(i))], std::vector<std::string>{"staff 'gone' not found"})
            << "sender " << i;
    EXPECT_EQ(drops.size(), size_t(crowd.senders));
}

// Fifty conversations on one bot go to their staff desks side by side
// (more than may run at once), each answered by exactly one turn.
TEST(InboundRoad, FiftyConversationsOnOneBotAreEachAnsweredOnce)
{
    staff::testing::StaffWorld w;
    w.member("ana");
    CrowdedBot crowd(w, 50, [](connectors::Channel& c) {
        c.routing.mode = "staff";
        c.routing.default_staff = "ana";
    });
    for (int i = 0; i < crowd.senders; ++i)
        w.model.step(final_answer("Noted."));
    auto events = events::subscribe_global(w.app->events);
    crowd.start();
    auto steps = [&] {
        std::map<std::string, size_t> turns;
        for (const auto& r : w.model.server.requests()) {
            if (ModelScript::kind_of(r.body) != ModelScript::Kind::Step)
                continue;
            const size_t at = r.body.find("From: ");
            if (at != std::string::npos)
                ++turns[r.body.substr(at + 6, r.body.find_first_not_of("0123456789", at + 6) - at - 6)];
        }
        return turns;
    };
    ASSERT_TRUE(eventually([&] { return steps().size() >= size_t(crowd.senders); }, 120s))
        << steps().size() << " of " << crowd.senders;
    while (auto e = events.try_next())
        EXPECT_NE(e->type, "channel.inbound.dropped") << e->data.dump();
    auto turns = steps();
    for (int i = 0; i < crowd.senders; ++i)
        EXPECT_EQ(turns[std::to_string(CrowdedBot::peer_id(i))], 1u) << "sender " << i;
}

}  // namespace
}  // namespace pelunox::inbound

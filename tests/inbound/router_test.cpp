// The router's step per message and per deletion, on a real application
// state: its drop reasons, what reaches the pacer, and which deletions stop
// a running turn.

#include <gtest/gtest.h>

#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/chat_fixture.hpp"
#include "app/app_state.hpp"
#include "chat/runtime.hpp"
#include "connectors/manager.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/pacer.hpp"
#include "inbound/router.hpp"
#include "inbound/stop_turn.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "input_rules/decision_trail.hpp"
#include "manual_clock.hpp"
#include "platform/backend_error.hpp"
#include "secretary/send/office.hpp"
#include "stores/session_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::inbound {
namespace {

namespace asio = boost::asio;
using connectors::Channel;
using connectors::InboundMessage;
using namespace std::chrono_literals;
using pelunox::test::eventually;

// Drives the router's coroutines one at a time and reads the result from the decision trail, the
// event bus and the pacer. A message either ends as a drop with its reason or reaches the pacer
// and is held until the manual clock passes its 10 second wait. Deletions take the same way in and
// either withdraw held fragments or stop the running turn. Fired messages go nowhere here, so a
// test raises the cancel flag itself to stand for a running turn.
class Router : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each channel starts as a plain telegram channel, and `change` sets only what makes it
        // special. The ASSERT leaves just this lambda, so a failed put is reported but setup goes
        // on.
        auto put = [&](std::string id, auto&& change) {
            Channel c;
            c.id = std::move(id);
            c.connector = "telegram";
            change(c);
            ASSERT_TRUE(app->connectors->channels().lock()->put(c));
        };
        put("tg", [](Channel&) {});
        // Spelled with a hyphen, this is an ordinary channel that can be disabled. The drop table
        // sets it against "secretary_sales" with an underscore, which is held without any channel
        // being stored.
        put("secretary-sales", [](Channel& c) { c.enabled = false; });
        put("off", [](Channel& c) { c.enabled = false; });
        put("allow", [](Channel& c) { c.allow_from = {"Alice"}; });
        put("muted", [](Channel& c) { c.ignore = {{"spammer", "", "", {"spam-alias"}}}; });
        PacerHooks hooks;
        hooks.stop_turn = [this](std::string channel, std::string peer) {
            // No run registry is passed, so these tests cover only the stop of staff turns through
            // the cancel flags.
            return stop_conversation_turn(chat, nullptr, std::move(channel), std::move(peer));
        };
        hooks.record = [this](const InboundMessage& m, std::string d, std::string n) {
            input_rules::record_decision(app, m, std::move(d), std::move(n), {});
        };
        // Accepts and discards, so a fire succeeds and the pacer remembers it as fired, yet no
        // real turn starts.
        hooks.enqueue = [](InboundMessage) { return ok(); };
        pacer = ConvoPacer::with_wait(io.get_executor(), 10s, hooks, clock);
    }

    static InboundMessage message(std::string channel, std::string peer, std::string id, std::string text = "hi")
    {
        InboundMessage m;
        m.channel_id = std::move(channel);
        m.peer = std::move(peer);
        m.platform_msg_id = std::move(id);
        m.text = std::move(text);
        return m;
    }

    // The message's fate: the reason it was dropped, or "held".
    std::string route_one(InboundMessage m)
    {
        auto before = app->decision_trail->recent("", 1000).size();
        asio::co_spawn(io, route(app, pacer, m), asio::detached);
        clock->run();
        auto trail = app->decision_trail->recent("", 1000);
        if (trail.size() != before + 1)
            return "trail grew by " + std::to_string(trail.size() - before);
        // A "debounced" entry alone is not taken as proof; the pacer must really hold the
        // conversation. For a drop, the note of the newest entry is the reason.
        if (trail[0].decision == "debounced")
            return pacer->holds(m.channel_id, m.peer) ? "held" : "debounced but not held";
        return trail[0].note;
    }

    // Runs the deletion to its end before returning, so the caller can check the flag or the trail
    // on the next line.
    void delete_ids(std::string channel, std::string peer, std::vector<std::string> ids)
    {
        asio::co_spawn(io, handle_delete(app, pacer, {std::move(channel), std::move(peer), std::move(ids)}),
                       asio::detached);
        clock->run();
    }

    // Initialisation follows this order: the application needs the directory, and the chat runtime
    // and clock need the loop. The pacer stays empty until setup has built its hooks.
    asio::io_context io;
    pelunox::test::TempDir dir;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path());
    chat::ChatRuntime chat = chat::ChatRuntime::create(app, io.get_executor());
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>(io);
    std::shared_ptr<ConvoPacer> pacer;
};

TEST_F(Router, DropReasons)
{
    // The ledger entry differs from the test message in capitals and punctuation, so the echo row
    // also shows that the comparison ignores both.
    inbound_ledger::record_outbound(app->ledgers->echo, app->data_dir, "tg", "42", "See you at five, then!");
    auto events = events::subscribe_global(app->events);
    auto aliased = [](InboundMessage m, std::string alias) {
        m.peer_aliases.push_back(std::move(alias));
        return m;
    };
    // The rows share one application and run in order, so "tg:1" is a repeat only because the
    // first row used it, and it is one even from another peer. Repeats are recorded on the trail
    // but not announced. The allowlist takes the exact peer only: "alice" fails against "Alice",
    // and an alias does not help. The ignore list does match aliases.
    struct Case {
        InboundMessage message;
        std::string fate;
        bool announced = true;
    } cases[] = {
        {message("tg", "42", "tg:1"), "held", false},
        {message("tg", "43", "tg:1"), "duplicate platform message id (dedup)", false},
        {message("tg", "42", "tg:2", "see you at five then"), "own outgoing message echoed back"},
        {message("secretary_sales", "42", "s:1"), "held", false},  // a feed: no channel of that id is needed
        {message("secretary_", "42", "s:2"), "held", false},
        {message("secretary-sales", "42", "s:3"), "channel is disabled"},
        {message("secretary", "42", "s:4"), "unknown channel"},
        {message("nowhere", "42", "n:1"), "unknown channel"},
        {message("off", "42", "o:1"), "channel is disabled"},
        {message("allow", "Alice", "a:1"), "held", false},
        {message("allow", "alice", "a:2"), "peer not in allowlist"},
        {aliased(message("allow", "bob", "a:3"), "Alice"), "peer not in allowlist"},
        {message("muted", "spammer", "m:1"), "peer is on the channel ignore list"},
        {aliased(message("muted", "friend", "m:2"), "spam-alias"), "peer is on the channel ignore list"},
        {message("muted", "friend", "m:3"), "held", false},
        {message("tg", "44", ""), "held", false},  // an empty id is never a repeat
        {message("tg", "44", ""), "held", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_one(c.message), c.fate) << c.message.channel_id << " " << c.message.platform_msg_id;
        bool announced = false;
        // Empties the subscription for each row, so an announcement is never counted for a later
        // one.
        while (auto e = events.try_next())
            if (e->type == "channel.inbound.dropped") {
                announced = true;
                EXPECT_EQ(e->data["reason"], c.fate);
                EXPECT_EQ(e->data["channel"], c.message.channel_id);
            }
        EXPECT_EQ(announced, c.announced) << c.fate;
    }
}

// While the page driver runs one of an app's trained actions, what the app
// shows is the Secretary's own doing: its channel's messages are dropped
// for 75 seconds, on a disabled channel with the same reason, and another
// app's channel is not affected.
TEST_F(Router, TheOfficeQuietWindowDropsTheDrivenAppsMessages)
{
    std::uint64_t now = 1'000'000;
    // The clock reads `now` by reference, so adding to the variable is what moves time for the
    // quiet window; the manual clock plays no part in it.
    secretary::send::office_activity(*app).set_clock([&] { return now; });
    auto put = [&](std::string id, std::string webapp, bool enabled) {
        Channel c;
        c.id = std::move(id);
        c.connector = "secretary-webapp";
        c.enabled = enabled;
        // The pair of company and webapp links a channel to the activity marked below. Both "chat"
        // channels match it and "web-other" does not.
        c.config = Json{{"webapp", std::move(webapp)}, {"company", "default"}};
        ASSERT_TRUE(app->connectors->channels().lock()->put(c));
    };
    put("web-chat", "chat", true);
    put("web-chat-off", "chat", false);
    put("web-other", "other", true);
    secretary::send::mark_office_active(*app, "default", "chat");

    const std::string quiet = "office quiet window: the app is being driven by the secretary";
    EXPECT_EQ(route_one(message("web-chat", "42", "w:1")), quiet);
    // The disabled channel reports the quiet window first, so that check comes before the one for
    // a disabled channel.
    EXPECT_EQ(route_one(message("web-chat-off", "42", "w:2")), quiet);
    EXPECT_EQ(route_one(message("web-other", "42", "w:3")), "held");
    // At 74 seconds after the mark the message is still dropped; one second more makes 75, which
    // is already outside the window. Each message has its own id so that the repeat check cannot
    // decide the result.
    now += 74;
    EXPECT_EQ(route_one(message("web-chat", "43", "w:4")), quiet);
    now += 1;
    EXPECT_EQ(route_one(message("web-chat", "44", "w:5")), "held");
    EXPECT_EQ(route_one(message("web-chat-off", "44", "w:6")), "channel is disabled");
}

// Covers both states a deleted message can be in: already fired, with its turn running, and still
// held. Peer 42 has the running turn and peer 43 the held fragments, so a stop that reached too
// far would show on the flag.
TEST_F(Router, DeletionsWithdrawHeldFragmentsAndStopOnlyTheirOwnTurn)
{
    auto desk = app->sessions().lock()->get_or_create_session("staff:anna:tg:42", "ws1", "/w");
    ASSERT_TRUE(desk);
    const std::string sid = desk->session.id;

    ASSERT_EQ(route_one(message("tg", "42", "tg:1", "first")), "held");
    // The wait of 10 seconds ends here, which moves tg:1 from held to fired. Without this step,
    // deleting it later would only withdraw a fragment.
    clock->advance_to_second(10);  // fired; its turn starts
    auto turn = chat.cancel_flags->start(sid);

    // An unrelated or older id leaves the running turn alone.
    delete_ids("tg", "42", {"tg:999"});
    EXPECT_FALSE(turn->load());
    // An empty list matches nothing and must not be read as the whole conversation.
    delete_ids("tg", "42", {});
    EXPECT_FALSE(turn->load());

    // Deleting one of two held fragments withdraws it and stops nothing.
    ASSERT_EQ(route_one(message("tg", "43", "tg:2", "a")), "held");
    ASSERT_EQ(route_one(message("tg", "43", "tg:3", "b")), "held");
    delete_ids("tg", "43", {"tg:2"});
    EXPECT_EQ(app->decision_trail->recent("tg", 1)[0].note,
              "message deleted by author before firing (1 fragment(s) retracted)");
    // tg:3 is still waiting, so the conversation stays held after tg:2 is gone.
    EXPECT_TRUE(pacer->holds("tg", "43"));

    // Deleting the message whose turn runs stops that turn.
    delete_ids("tg", "42", {"tg:1"});
    // tg:1 is no longer held, so nothing can be withdrawn; the pacer knows it as the message that
    // fired, and that leads to the stop.
    EXPECT_TRUE(turn->load());
}

// More events than the router's backlog holds arrive before it reads (a
// journal replayed after a restart is such a burst): the bus holds them
// back instead of losing them, and the router takes every one in order.
TEST_F(Router, ABurstLargerThanTheBacklogIsRoutedWhole)
{
    // Subscribed before the first publish, and the router starts only after the last one, so
    // everything below piles up unread.
    auto rx = app->connectors->subscribe_inbound();
    auto events = events::subscribe_global(app->events);
    for (int i = 0; i < 3; ++i)
        app->connectors->publish_inbound(message("tg", "early-" + std::to_string(i), "tg:early-" + std::to_string(i)));
    // Runs one time less than twice the backlog. With the three early messages and the last one,
    // that makes twice the backlog plus three events. The ids match no message, so the deletions
    // only fill space.
    for (size_t i = 0; i + 1 < 2 * connectors::ConnectorManager::kInboundBacklog; ++i)
        app->connectors->publish_delete("tg", "42", {"gone-" + std::to_string(i)});
    app->connectors->publish_inbound(message("tg", "42", "tg:after-burst"));
    // Read now because the receiver is moved into the router on the next line.
    EXPECT_EQ(rx.missed(), 0u);
    asio::co_spawn(io, run_router(app, pacer, std::move(rx)), asio::detached);
    // The last published message being held means that the router has worked through all events
    // before it.
    ASSERT_TRUE(eventually([&] {
        clock->run();
        return pacer->holds("tg", "42");
    }));
    // These came first, so they would be the ones gone if a full backlog pushed out its oldest
    // events.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pacer->holds("tg", "early-" + std::to_string(i))) << i;
    auto error = platform::last_backend_error();
    // The streamed value is evaluated only when the check fails, and then the error is present, so
    // dereferencing it is fine.
    EXPECT_FALSE(error && error->starts_with("[router] missed")) << *error;
    while (auto e = events.try_next())
        EXPECT_NE(e->type, "channel.inbound.dropped") << e->data.dump();
}

}  // namespace
}  // namespace pelunox::inbound

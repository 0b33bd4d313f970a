// The conversation pacer on a replaced clock, with the real decision trail,
// the real channel queue and the real stop of a conversation's turn.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_state.hpp"
#include "chat/runtime.hpp"
#include "inbound/drop.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "inbound/pacer.hpp"
#include "inbound/queue.hpp"
#include "inbound/stop_turn.hpp"
#include "inbound_ledger/kept_ledgers.hpp"
#include "input_rules/decision_trail.hpp"
#include "manual_clock.hpp"
#include "questions/question_service.hpp"
#include "services/turn_services.hpp"
#include "stores/session_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"
#include "workflow_engine/run_registry.hpp"

namespace pelunox::inbound {
namespace {

namespace asio = boost::asio;
using connectors::InboundMessage;
using namespace std::chrono_literals;

// Checks when held messages fire, what they are merged into, and when a new message stops the turn
// before it. Each test feeds fragments of one conversation to the pacer and moves the manual clock
// by hand. A fired message goes through the enqueue hook into the real queue, whose dispatch notes
// the second and the message in the fixture's list. Loop, clock, queue and trail are shared by the
// fixture, so time passes and coroutines run only when a test drives the clock.
struct Dispatched {
    // Elapsed seconds of the manual clock when the queue handed the message over, so it can be
    // compared directly with the expected firing second.
    long at;
    InboundMessage message;
};

class Pacer : public ::testing::Test {
protected:
    // Wires the pacer to the fixture through hooks that capture `this` and read the members at
    // call time. Timelines calls it again for each case after replacing the clock, which gives
    // that case a fresh chat runtime and a pacer bound to the new clock, while the queue and the
    // application stay.
    void SetUp() override
    {
        chat = chat::ChatRuntime::create(app, io.get_executor());
        PacerHooks hooks;
        hooks.stop_turn = [this](std::string channel, std::string peer) {
            return stop_conversation_turn(chat, runs, std::move(channel), std::move(peer));
        };
        hooks.record = [this](const InboundMessage& m, std::string decision, std::string note) {
            input_rules::record_decision(app, m, std::move(decision), std::move(note), {});
        };
        hooks.enqueue = [this](InboundMessage m) { return queue.enqueue(std::move(m)); };
        hooks.drop = [this](const InboundMessage& m, std::string reason) { drop_event(app, m, std::move(reason)); };
        // Tells the pacer whether the conversation has already had an answer. It reads the same
        // echo ledger that record_outbound writes, which is how a test marks a turn as answered.
        hooks.replied_since = [this](const std::string& channel, const std::string& peer,
                                     std::chrono::system_clock::time_point since) {
            return inbound_ledger::sent_since(app->ledgers->echo, app->data_dir, channel, peer, since);
        };
        pacer = ConvoPacer::with_wait(io.get_executor(), 10s, hooks, clock);
    }

    // Channel and peer are fixed, so whatever a test holds lands in the same conversation. The
    // random id is a second identity of the message that a retraction can name instead of the
    // platform id.
    static InboundMessage message(std::string text, std::string id, std::string random_id = "")
    {
        InboundMessage m;
        m.channel_id = "tg";
        m.peer = "42";
        m.text = std::move(text);
        m.platform_msg_id = std::move(id);
        m.random_id = std::move(random_id);
        return m;
    }

    // Spawns the hold and runs the loop at once, so the decision is on the trail when this
    // returns, without the test having to advance the clock.
    void hold(InboundMessage m)
    {
        asio::co_spawn(io, pacer->hold(std::move(m)), asio::detached);
        clock->run();
    }

    // (decision, note) of the conversation's trail, oldest first.
    std::vector<std::pair<std::string, std::string>> trail()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : app->decision_trail->recent("tg", 100))
            out.emplace_back(e.decision, e.note);
        // recent gives the newest entry first; reversing makes back() the latest decision.
        std::reverse(out.begin(), out.end());
        return out;
    }

    // Members are destroyed in reverse order, so the loop, declared first, outlives the clock,
    // queue and pacer that work on it. The directory likewise has to come before the application
    // built on its path.
    asio::io_context io;
    pelunox::test::TempDir dir;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path());
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>(io);
    std::vector<Dispatched> dispatched;
    // The lambda looks up `clock` through the fixture on each dispatch, so the one queue keeps
    // giving correct times after a case has swapped the clock.
    InboundQueue queue{io.get_executor(), [this](InboundMessage m) -> asio::awaitable<void> {
                           dispatched.push_back({clock->elapsed(), std::move(m)});
                           co_return;
                       }};
    chat::ChatRuntime chat;
    std::shared_ptr<workflow_engine::RunRegistry> runs = std::make_shared<workflow_engine::RunRegistry>();
    std::shared_ptr<ConvoPacer> pacer;
};

// The table gives each case its steps in rising seconds and the fires expected from them. With a
// 10 second wait, A at 0 and B at 3 fire together at 13, because the later message restarts the
// wait. A retraction restarts it too: withdrawing B at 5 moves the fire of A to 15.
TEST_F(Pacer, Timelines)
{
    struct Step {
        long at;
        enum { Message, Typing, Stopped, Retract } kind;
        std::string text, id, random_id;
        bool attachment = false;
    };
    // merged_texts is expected only when several fragments were combined. A lone fragment, even
    // one left over after a retraction, fires with that list empty.
    struct Fire {
        long at;
        std::string text;
        std::string note;
        size_t attachments = 0;
        std::vector<std::string> merged_texts = {};
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<Fire> fires;
    };
    // Typing is noted at 1, 8, 15 and so on up to 99, so it never goes quiet before the pacer
    // gives up waiting. The fire is expected at 90 although typing still goes on.
    std::vector<Step> typing_until_cap = {{0, Step::Message, "A", "a"}};
    for (long t = 1; t < 100; t += 7)
        typing_until_cap.push_back({t, Step::Typing});
    const Case cases[] = {
        {"single", {{0, Step::Message, "A", "a"}}, {{10, "A", "fired after debounce (1 fragment combined)"}}},
        {"burst",
         {{0, Step::Message, "A", "a"}, {3, Step::Message, "B", "b", "", true}},
         {{13, "A\nB", "fired after debounce (2 fragments combined)", 1, {"A", "B"}}}},
        {"typing up to the cap",
         typing_until_cap,
         {{90, "A", "fired after debounce (1 fragment combined (hit max hold \xE2\x80\x94 firing despite typing))"}}},
        {"typing stops",
         {{0, Step::Message, "A", "a"}, {5, Step::Typing}, {13, Step::Stopped}},
         {{14, "A", "fired after debounce (1 fragment combined)"}}},
        {"typing goes stale", {{0, Step::Message, "A", "a"}, {5, Step::Typing}}, {{14, "A", "fired after debounce (1 fragment combined)"}}},
        {"everything retracted", {{0, Step::Message, "A", "a"}, {5, Step::Retract, "", "a"}}, {}},
        {"partial retract by random id",
         {{0, Step::Message, "A", "a"}, {3, Step::Message, "B", "b", "rb"}, {5, Step::Retract, "", "rb"}},
         {{15, "A", "fired after debounce (1 fragment combined)"}}},
        {"retract from the middle",
         {{0, Step::Message, "A", "a"}, {2, Step::Message, "B", "b"}, {3, Step::Message, "C", "c"},
          {5, Step::Retract, "", "b"}},
         {{15, "A\nC", "fired after debounce (2 fragments combined)", 0, {"A", "C"}}}},
    };
    for (const auto& c : cases) {
        clock = std::make_shared<test::ManualClock>(io);
        // The new clock must be in place before this call, since the pacer takes it on creation.
        SetUp();
        dispatched.clear();
        for (const auto& s : c.steps) {
            // The clock is only ever asked to go forward; a step at or before the current second
            // runs right away.
            clock->advance_to_second(clock->elapsed() < s.at ? s.at : clock->elapsed());
            switch (s.kind) {
            case Step::Message: {
                auto m = message(s.text, s.id, s.random_id);
                if (s.attachment)
                    m.attachments.push_back({"photo.jpg", "image/jpeg", 10});
                hold(std::move(m));
                break;
            }
            case Step::Typing: pacer->note_typing("tg", "42", true); break;
            case Step::Stopped: pacer->note_typing("tg", "42", false); break;
            case Step::Retract: pacer->retract("tg", "42", {s.id}); break;
            }
        }
        // 200 more seconds is well past the longest hold of 90, so a fire that should not happen,
        // such as one after everything was retracted, would show up in the count below.
        clock->advance_to_second(clock->elapsed() + 200);
        // Has to end the test on a mismatch, because the loop below indexes the dispatched list by
        // the expected fires.
        ASSERT_EQ(dispatched.size(), c.fires.size()) << c.name;
        for (size_t i = 0; i < c.fires.size(); ++i) {
            const auto& got = dispatched[i];
            EXPECT_EQ(got.at, c.fires[i].at) << c.name;
            EXPECT_EQ(got.message.text, c.fires[i].text) << c.name;
            EXPECT_EQ(got.message.attachments.size(), c.fires[i].attachments) << c.name;
            EXPECT_EQ(got.message.merged_texts, c.fires[i].merged_texts) << c.name;
            // Even a single fragment goes out under a new id made by the pacer, not under its own
            // platform id.
            EXPECT_TRUE(got.message.platform_msg_id.starts_with("tg:coalesced-")) << got.message.platform_msg_id;
            auto notes = trail();
            ASSERT_FALSE(notes.empty());
            EXPECT_EQ(notes.back(), std::make_pair(std::string("coalesced"), c.fires[i].note)) << c.name;
        }
        EXPECT_FALSE(pacer->holds("tg", "42")) << c.name;
        // An empty trail for the next case, so its last note cannot be one left by this case.
        app->decision_trail = std::make_shared<input_rules::DecisionTrail>();
    }
}

// The first message fires at 10 and the second arrives at 20 with no reply recorded in between.
// The first turn therefore counts as unanswered: it is stopped, and its text goes back into the
// window to fire together with the new one at 30.
TEST_F(Pacer, NewMessageStopsTheTurnOfThePreviousOne)
{
    hold(message("first question", "a"));
    clock->advance_to_second(10);
    ASSERT_EQ(dispatched.size(), 1u);

    // The first message's staff turn runs at the desk of the peer: its flag
    // is up, it asks the user something, and a workflow run of the
    // conversation is live.
    auto desk = app->sessions().lock()->get_or_create_session("staff:anna:tg:42", "ws1", "/w");
    ASSERT_TRUE(desk);
    const std::string sid = desk->session.id;
    auto flag = chat.cancel_flags->start(sid);
    auto services = services::make_turn_services(app);
    auto asked = asio::co_spawn(io, chat.questions->ask(sid, "Which one?", {}, "m1", "ask", *services),
                                asio::use_future);
    // Lets the question become pending before the second message arrives; otherwise the stop would
    // have nothing to reject.
    clock->run();
    ASSERT_EQ(chat.questions->pending_count(), 1u);
    auto run_flag = runs->register_run("run1");
    // The binding ties the run to the conversation, which is how the stop finds it from channel
    // and peer.
    runs->bind("tg", "42", "run1");

    clock->advance_to_second(20);
    hold(message("and another thing", "b"));
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(run_flag->load());
    // Checked with a zero wait because this thread is also the one that runs the loop: blocking on
    // an unfinished future would hang the test.
    ASSERT_EQ(asked.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(asked.get().outcome.has_value());  // rejected
    EXPECT_EQ(trail().back().second,
              "held for coalescing (fragment 2 in window \xE2\x80\x94 joined aborted turn's input \xE2\x80\x94 "
              "superseded live turn (1 staff, 1 workflow run(s) aborted))");

    clock->advance_to_second(30);
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1].message.text, "first question\nand another thing");
    // The deleted message that started the running turn is known; others are not.
    EXPECT_TRUE(pacer->fired_with("tg", "42", {"x", "b"}));
    EXPECT_FALSE(pacer->fired_with("tg", "42", {"a"}));
}

// Same timeline as the test before, except that a reply is in the ledger when the second message
// comes. That alone changes the outcome: the flag stays down and the old text is not joined again.
TEST_F(Pacer, AFollowUpAfterTheReplyLeavesTheAnsweredTurnAlone)
{
    hold(message("first question", "a"));
    clock->advance_to_second(10);
    ASSERT_EQ(dispatched.size(), 1u);

    // The first message's turn is still finishing, but it has sent its
    // reply into the conversation.
    auto desk = app->sessions().lock()->get_or_create_session("staff:anna:tg:42", "ws1", "/w");
    ASSERT_TRUE(desk);
    auto flag = chat.cancel_flags->start(desk->session.id);
    inbound_ledger::record_outbound(app->ledgers->echo, app->data_dir, "tg", "42",
                                    "Here is the answer to your first question");

    clock->advance_to_second(20);
    hold(message("thanks, and another thing", "b"));
    EXPECT_FALSE(flag->load()) << "the answered turn was stopped";
    // Fragment 1, not 2, shows that the answered question was not put back into the window.
    EXPECT_EQ(trail().back(), std::make_pair(std::string("debounced"),
                                             std::string("held for coalescing (fragment 1 in window)")));
    clock->advance_to_second(30);
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1].message.text, "thanks, and another thing");
}

// With no cancel flag and no workflow run, the hold note carries no words about a superseded turn.
TEST_F(Pacer, NoTurnRunningStopsNothing)
{
    hold(message("hello", "a"));
    EXPECT_EQ(trail().back(), std::make_pair(std::string("debounced"),
                                             std::string("held for coalescing (fragment 1 in window)")));
}

}  // namespace
}  // namespace pelunox::inbound

// Posting into rooms and the member turns, against the scripted provider:
// the start rules, turn order and the staff streak, room turns that never
// interleave, and a full desk session compacted before the member speaks.

#include <gtest/gtest.h>

#include <atomic>

#include "connectors/manager.hpp"
#include "groups/run/compaction.hpp"
#include "groups/run/member_turns.hpp"
#include "groups/rooms_world.hpp"
#include "plugins/manager.hpp"
#include "stores/session_store.hpp"
#include "support/plugin_connector.hpp"

namespace pelunox::groups {
namespace {

using namespace testing;

TEST(Posting, StartRulesAndAnnouncements)
{
    RoomsWorld w;
    w.room("quiet", {});
    w.room("off", {}, [](Group& g) { g.enabled = false; });

    EXPECT_EQ(w.post("nope", "x").error().message(), "group 'nope' not found");
    EXPECT_EQ(w.post("off", "x").error().message(), "group 'off' is disabled");
    EXPECT_TRUE(w.log("off").empty());
    EXPECT_TRUE(w.post("off", "x", Json::object(), "system")) << "system notes reach disabled rooms";

    struct Case {
        std::string role;
        Json meta;
        unsigned streak_after;
    };
    const Case cases[] = {
        {"admin", Json::object(), 0},
        {"staff", Json{{"silent", true}}, 1},
        {"staff", Json::object(), 2},
        {"admin", Json{{"silent", true}}, 2},
        {"admin", Json{{"silent", "true"}}, 0},
        {"staff", nullptr, 1},
        {"user", Json::object(), 1},
    };
    for (const auto& c : cases) {
        auto posted = w.post("quiet", "hi", c.meta, c.role);
        ASSERT_TRUE(posted);
        EXPECT_EQ(w.app->groups().lock()->streak("quiet"), c.streak_after) << c.role << " " << c.meta.dump();
    }
    auto log = w.log("quiet");
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_TRUE(eventually([&] { return w.app->groups().lock()->get("quiet")->updated_at == log.back().created_at; }));
    EXPECT_EQ(w.recorded_of("group:quiet", "group.message.new").size(), std::size(cases));
    EXPECT_EQ(w.recorded_of("__global", "group.message.new").size(), 2 * std::size(cases) + 2);

    // A system note is silent, keeps other meta members and leaves the room
    // record alone.
    const std::string stamp = w.app->groups().lock()->get("quiet")->updated_at;
    auto note = run::post_system_note(*w.app, "quiet", "noted", Json{{"silent", false}, {"k", 1}});
    ASSERT_TRUE(note);
    EXPECT_EQ(note->meta, (Json{{"silent", true}, {"k", 1}}));
    EXPECT_TRUE(run::post_system_note(*w.app, "quiet", "noted", nullptr)->meta.is_null());
    EXPECT_EQ(w.app->groups().lock()->get("quiet")->updated_at, stamp);
}

TEST(Posting, AFailedAppendIsNeitherAnnouncedNorAnswered)
{
    RoomsWorld w;
    w.member("ann");
    w.room("r", {"ann"});
    // The log's place is taken by a folder: the append fails.
    std::filesystem::create_directories(w.app->groups().lock()->messages_path("r"));
    auto posted = w.post("r", "hello");
    ASSERT_FALSE(posted);
    EXPECT_TRUE(posted.error().message().starts_with("cannot open group log: ")) << posted.error().message();
    EXPECT_TRUE(w.recorded_of("group:r", "group.message.new").empty());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(w.model.requests(chat::testing::ModelScript::Kind::Step).empty()) << "no member turn";
}

TEST(Rendering, TemplatesAndPaths)
{
    EXPECT_EQ(run::render("Room ${ room }: ${n} new${missing}", Json{{"room", "Sales"}, {"n", 3}}), "Room Sales: 3 new");
    EXPECT_EQ(run::render("${o}|${a.b}|${}", Json{{"o", {{"a", 1}}}, {"a.b", true}}), "{\"a\":1}|true|${}");
    EXPECT_EQ(run::render("x${a}y", Json::array()), "xy");
    RoomsWorld w;
    const std::string ws = w.workspace("docs");
    EXPECT_EQ(run::resolve(*w.app, ws, "/etc/hosts"), "/etc/hosts");
    EXPECT_EQ(run::resolve(*w.app, ws, "notes/a.txt"), (w.dir.path / "docs" / "notes/a.txt").string());
    EXPECT_EQ(run::resolve(*w.app, "nope", "notes/a.txt"), "./notes/a.txt");
}

TEST(MemberTurns, TurnOrderRepliesAndTheStreak)
{
    RoomsWorld w;
    w.member("ann");
    w.member("bob");
    w.member("cy", [](staff::StaffWriteRequest& r) { r.enabled = false; });
    w.room("r", {"ann", "bob", "cy", "ghost"}, [](Group& g) { g.member_priorities = {{"bob", -1}}; });
    for (const char* reply : {"bob first", "ann second", "ann again", "bob again"})
        w.model.step(final_answer(reply));

    auto posted = w.post("r", "Plan the week");
    ASSERT_TRUE(posted);
    ASSERT_TRUE(w.settles_at("r", 5)) << w.log("r").size();
    auto log = w.log("r");
    // bob (priority -1) before ann; each reply starts a room turn in which
    // its author is skipped; the third reply in a row starts none.
    EXPECT_EQ(log[1].author, "bob");
    EXPECT_EQ(log[1].content, "bob first");
    EXPECT_EQ(log[1].meta, (Json{{"turn", true}, {"in_reply_to", posted->id}, {"priority", -1}}));
    EXPECT_EQ(log[2].author, "ann");
    EXPECT_EQ(log[3].author, "ann");
    EXPECT_EQ(log[3].meta["in_reply_to"], log[1].id);
    EXPECT_EQ(log[4].author, "bob");
    EXPECT_EQ(log[4].meta["in_reply_to"], log[2].id);
    EXPECT_EQ(w.app->groups().lock()->streak("r"), 4u);

    // The member's turn text and its events.
    auto steps = w.model.requests(chat::testing::ModelScript::Kind::Step);
    ASSERT_GE(steps.size(), 1u);
    const std::string first = steps[0].dump();
    EXPECT_NE(first.find("[You are a member of the group \\\"Room r\\\" (group id: r). Your turn priority is -1 "),
              std::string::npos);
    EXPECT_NE(first.find("Plan the week"), std::string::npos);
    auto started = w.recorded_of("group:r", "group.turn.started");
    ASSERT_EQ(started.size(), 4u) << "cy (disabled) and ghost (no record) take no turn";
    EXPECT_EQ(started[0], (Json{{"group_id", "r"}, {"staff", "bob"}, {"priority", -1}, {"in_reply_to", posted->id}}));
    auto completed = w.recorded_of("group:r", "group.turn.completed");
    ASSERT_EQ(completed.size(), 4u);
    EXPECT_EQ(completed[0]["posted"], true);
    EXPECT_FALSE(w.app->groups().lock()->turn_holder("r"));
    // The desk session of a member in the room.
    EXPECT_TRUE(run::desk_session_id(*w.app, "group:r:bob"));
}

// The first room turn is held in its member's staff turn until the posts
// after it wait for the lock; each post is given time to reach the lock
// before the next (the order of arrival is what is checked, not a time).
struct HeldFirstTurn {
    explicit HeldFirstTurn(RoomsWorld& w)
    {
        w.model.on_step([this] {
            if (calls++ == 0) {
                running = true;
                released.wait();
            }
        });
    }
    void release() { gate.set_value(); }
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> running{false};
};

TEST(MemberTurns, RoomTurnsQueueInArrivalOrder)
{
    RoomsWorld w;
    w.member("ann");
    w.room("r", {"ann"});
    HeldFirstTurn held(w);
    for (const char* reply : {"one", "two", "three", "four"})
        w.model.step(final_answer(reply));
    std::vector<std::string> posted;
    posted.push_back(w.post("r", "first")->id);
    ASSERT_TRUE(eventually([&] { return held.running.load(); }));
    for (const char* text : {"second", "third", "fourth"}) {
        posted.push_back(w.post("r", text)->id);
        std::this_thread::sleep_for(200ms);
    }
    held.release();
    ASSERT_TRUE(w.settles_at("r", 8));
    auto log = w.log("r");
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[4 + i].author, "ann");
        EXPECT_EQ(log[4 + i].meta["in_reply_to"], posted[i]) << "first come, first served";
    }
}

// Posts made while a member is busy wait by their place in the log alone,
// and each is read back when its turn comes: after the log is cleared, the
// turns of the messages it held are passed over, and the room answers the
// posts made after it.
TEST(MemberTurns, WaitingTurnsReadTheirMessageWhenTheirTurnComes)
{
    RoomsWorld w;
    w.member("ann");
    w.room("r", {"ann"});
    HeldFirstTurn held(w);
    for (const char* reply : {"one", "two"})
        w.model.step(final_answer(reply));
    ASSERT_TRUE(w.post("r", "first"));
    ASSERT_TRUE(eventually([&] { return held.running.load(); }));
    for (const char* text : {"second", "third"})
        ASSERT_TRUE(w.post("r", text));
    EXPECT_EQ(w.app->groups().lock()->queued_turns("r"), 2u);
    ASSERT_TRUE(w.app->groups().lock()->clear_messages("r"));
    auto fourth = w.post("r", "fourth");
    ASSERT_TRUE(fourth);
    held.release();
    ASSERT_TRUE(w.settles_at("r", 3)) << w.log("r").size();
    auto log = w.log("r");
    EXPECT_EQ(log[0].content, "fourth");
    EXPECT_EQ(log[1].content, "one") << "the turn under way ends with its reply";
    EXPECT_EQ(log[2].content, "two");
    EXPECT_EQ(log[2].meta["in_reply_to"], fourth->id);
    EXPECT_EQ(held.calls.load(), 2) << "no turn for the cleared posts";
}

TEST(MemberTurns, TwoPostsNeverInterleave)
{
    RoomsWorld w;
    w.member("ann");
    w.member("bob");
    w.room("r", {"ann", "bob"});
    HeldFirstTurn held(w);
    // Room turns in lock order: the first post, the second post, then the
    // turns started by the first two replies (ann's, then bob's).
    for (const char* reply : {"ann 1", "bob 1", "ann 2", "bob 2", "bob 3", "ann 3"})
        w.model.step(final_answer(reply));
    auto first = w.post("r", "first");
    ASSERT_TRUE(eventually([&] { return held.running.load(); }));
    auto second = w.post("r", "second");
    std::this_thread::sleep_for(200ms);
    held.release();
    ASSERT_TRUE(w.settles_at("r", 8)) << w.log("r").size();

    auto log = w.log("r");
    std::vector<std::string> replies, answered;
    for (size_t i = 2; i < log.size(); ++i) {
        EXPECT_EQ(log[i].content.substr(0, 3), log[i].author) << "each member's own reply";
        replies.push_back(log[i].content);
        answered.push_back(log[i].meta["in_reply_to"].get<std::string>());
    }
    EXPECT_EQ(replies, (std::vector<std::string>{"ann 1", "bob 1", "ann 2", "bob 2", "bob 3", "ann 3"}));
    EXPECT_EQ(answered, (std::vector<std::string>{first->id, first->id, second->id, second->id, log[2].id, log[3].id}));
    // One member speaks at a time: every turn ends before the next starts.
    std::vector<std::string> turns;
    {
        std::lock_guard lock(w.recorded_mu);
        for (const auto& r : w.recorded)
            if (r.target == "group:r" && r.type.starts_with("group.turn."))
                turns.push_back(r.type);
    }
    ASSERT_EQ(turns.size(), 12u);
    for (size_t i = 0; i < turns.size(); ++i)
        EXPECT_EQ(turns[i], i % 2 == 0 ? "group.turn.started" : "group.turn.completed") << i;
}

TEST(MemberTurns, AFullDeskSessionIsCompactedFirst)
{
    RoomsWorld w;
    w.member("ann");
    w.room("r", {"ann"});
    {
        auto sessions = w.app->sessions().lock();
        auto desk = sessions->get_or_create_session("group:r:ann", "", "");
        ASSERT_TRUE(desk);
        ASSERT_TRUE(sessions->add_message(desk->session.id, "user", std::string(80'000, 'q'), {}));
        ASSERT_TRUE(sessions->add_message(desk->session.id, "assistant", std::string(80'000, 'a'), {}));
        ASSERT_TRUE(sessions->add_message(desk->session.id, "user", "and then?", {}));
        ASSERT_TRUE(sessions->add_message(desk->session.id, "assistant", "done", {}));
    }
    w.model.compaction(pelunox::test::plain_answer("short summary"));
    w.model.step(final_answer("fresh answer"));
    ASSERT_TRUE(w.post("r", "go on"));
    ASSERT_TRUE(w.settles_at("r", 3));
    auto log = w.log("r");
    EXPECT_EQ(log[1].role, "system");
    EXPECT_EQ(log[1].content, "\U0001F5DC\uFE0F Context compacted for ann (13 chars summarized)");
    EXPECT_EQ(log[1].meta, (Json{{"compaction", true}, {"staff", "ann"}, {"silent", true}}));
    EXPECT_EQ(log[2].content, "fresh answer");
    // The summarised messages no longer count: the pass after the turn
    // finds the desk within its budget.
    auto desk = run::desk_session_id(*w.app, "group:r:ann");
    ASSERT_TRUE(desk);
    EXPECT_LT(run::session_transcript_chars(w.app->sessions().lock()->get_messages(*desk)), 10'000u);
    EXPECT_EQ(w.recorded_of("group:r", "group.compacted"),
              (std::vector<Json>{Json{{"group_id", "r"}, {"staff", "ann"}, {"auto", true}}}));
}

TEST(MemberTurns, AFailedCompactionIsLoggedAndTheTurnGoesOn)
{
    RoomsWorld w;
    w.member("ann");
    w.room("r", {"ann", "ghost"});
    {
        auto sessions = w.app->sessions().lock();
        auto desk = sessions->get_or_create_session("group:r:ann", "", "");
        ASSERT_TRUE(desk);
        ASSERT_TRUE(sessions->add_message(desk->session.id, "user", std::string(170'000, 'q'), {}));
    }
    // Before ann's turn the session compaction refuses a desk of one
    // message; the passes after the room turns find it over its budget and
    // the model (no compaction scripted) refuses. ghost has no desk: nothing
    // to measure and nothing logged.
    CapturedStderr err;
    w.model.step(final_answer("ann answers"));
    ASSERT_TRUE(w.post("r", "go on"));
    ASSERT_TRUE(eventually([&] { return err.lines_starting("[groups] compaction failed for group:r:ann: {\"error\":") >= 1; }))
        << test::read_text(err.path);
    EXPECT_EQ(err.lines_starting("[groups] auto-compact skipped for group:r:ann: {\"error\":\"Nothing to compact yet\"}"), 1u);
    EXPECT_EQ(err.lines_starting("[groups] "), err.lines_starting("[groups] compaction failed for group:r:ann: ") + 1)
        << test::read_text(err.path);
    ASSERT_TRUE(w.settles_at("r", 2));
    EXPECT_EQ(w.log("r")[1].content, "ann answers") << "no compaction note; ann still speaks";
    EXPECT_TRUE(w.recorded_of("group:r", "group.compacted").empty());
}

TEST(MemberTurns, AutomaticOutputGoesThroughTheChannelInteraction)
{
    RoomsWorld w;
    w.member("ann");
    w.room("r", {"ann"}, [](Group& g) {
        g.auto_output = true;
        g.interactions = {GroupHook{"off", "channel", "", Json::object(), false},
                          GroupHook{"out", "channel", "Reply", Json{{"channel", "${from_channel}"}, {"to", "${peer}"}}, true}};
    });
    w.model.step(final_answer("Hello, client"));
    ASSERT_TRUE(w.post("r", "Do you ship abroad?", Json{{"peer", "42"}, {"channel", "shop"}}, "channel"));
    ASSERT_TRUE(w.settles_at("r", 3));
    auto log = w.log("r");
    EXPECT_EQ(log[1].content, "Hello, client");
    // The first enabled channel interaction ran after the turn; the channel
    // is not configured, so its failure is told in a silent note.
    EXPECT_EQ(log[2].content,
              "\u26A0\uFE0F Reply failed: unknown channel 'shop' (connected: no channels are connected)");
    EXPECT_TRUE(is_silent(log[2].meta));
    EXPECT_EQ(log[2].meta["interaction_id"], "out");
    const std::string text = w.model.requests(chat::testing::ModelScript::Kind::Step).at(0).dump();
    EXPECT_NE(text.find("AUTO-OUTPUT is ON for this room"), std::string::npos);

    // A message that is not from a channel gets the paragraph but no delivery.
    w.model.step(final_answer("Noted"));
    ASSERT_TRUE(w.post("r", "internal note"));
    ASSERT_TRUE(w.settles_at("r", 5));
    EXPECT_EQ(w.log("r").back().content, "Noted");
}

TEST(MemberTurns, AutomaticOutputAnswersEachPeerWithItsOwnReply)
{
    RoomsWorld w;
    auto peer = test::RecordingConnector::install(w.app->data_dir);
    auto plugins = plugins::PluginManager::create(w.app->data_dir);
    w.app->plugins->set(plugins);
    w.app->connectors->reload_connectors();
    connectors::Channel shop;
    shop.id = "shop";
    shop.connector = "chatbox";
    ASSERT_TRUE(w.app->connectors->channels().lock()->put(shop));
    w.member("ann");
    w.room("r", {"ann"}, [](Group& g) {
        g.auto_output = true;
        g.interactions = {GroupHook{"out", "channel", "Reply", Json{{"channel", "${from_channel}"}, {"to", "${peer}"}}, true}};
    });
    w.model.step(final_answer("Yes, we ship abroad"));
    w.model.step(final_answer("The shop opens at nine"));
    // Two clients back to back: the second message is in the log before
    // the first answer goes out. It is posted while the first round asks
    // the model, so that round holds the room and the rounds keep their
    // order (two rounds started at once may take the room either way).
    std::atomic<bool> second_posted{false};
    w.model.on_step([&] {
        if (!second_posted.exchange(true)) {
            EXPECT_TRUE(w.post("r", "When do you open?", Json{{"peer", "77"}, {"channel", "shop"}}, "channel"));
        }
    });
    ASSERT_TRUE(w.post("r", "Do you ship abroad?", Json{{"peer", "42"}, {"channel", "shop"}}, "channel"));
    ASSERT_TRUE(w.settles_at("r", 6));
    auto sends = peer.sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0]["to"], "42");
    EXPECT_EQ(sends[0]["text"], "Yes, we ship abroad");
    EXPECT_EQ(sends[1]["to"], "77");
    EXPECT_EQ(sends[1]["text"], "The shop opens at nine");
    EXPECT_EQ(w.log("r").back().content, "\U0001F4E4 Reply \u2014 sent to 77");
    plugins->shutdown_all();
}

TEST(Compaction, BudgetsAndTranscriptSize)
{
    EXPECT_EQ(run::member_compact_budget_chars("unknown-model"), 160'000u);
    const std::pair<std::uint64_t, std::uint64_t> windows[] = {
        {8192, 22937}, {32768, 91750}, {57142, 159997}, {57143, 160000}, {0, 160000}, {1'000'000, 160000}};
    for (auto [window, budget] : windows)
        EXPECT_EQ(run::compact_budget_for_window(window), budget) << window;
    models::Message m;
    m.content = "h\u00e9llo";
    m.parts = {Json{{"type", "text"}, {"text", "hi"}}};
    EXPECT_EQ(run::session_transcript_chars({m}), 5u + 27u);
    EXPECT_EQ(run::session_transcript_chars({}), 0u);
}

}  // namespace
}  // namespace pelunox::groups

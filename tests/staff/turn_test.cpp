// Staff turns through the real turn runner against the scripted provider on
// 127.0.0.1: the workspace, session and title a turn picks, the origin and
// peer rule, the member's model, the outcomes and the events in order.

#include <gtest/gtest.h>

#include "models/company_ids.hpp"
#include "staff/run/member_guard.hpp"
#include "staff/run/member_model.hpp"
#include "staff/turn_world.hpp"

namespace pelunox::staff {
namespace {

using namespace testing;
using pelunox::test::Reply;
using run::TurnOrigin;
using namespace std::chrono_literals;

// Runs one full turn per case and reads the workspace back from the stored session, so it checks
// what was saved and not just what was computed. An empty given workspace leaves the choice to the
// turn.
TEST(StaffTurn, WorkspaceChoice)
{
    StaffWorld w;
    const std::string w1 = w.workspace("w1");
    const std::string secretary_ws = models::builtin_secretary_id("default");
    Staff ada = w.member("ada", [](auto& r) { r.company = "acme"; });
    // The built-in Secretary exists from the start; it is given an assignment.
    Staff secretary = *w.app->staff().lock()->assign_workspace("secretary", w1, "", {}, true);
    struct Case {
        const char* what;
        Staff member;
        std::string given;
        std::string workspace;
        bool has_directory;
    };
    // The first assignment decides even when it names no workspace: bob has a blank one followed
    // by w1 and still lands in the Secretary's workspace, because the search does not move on to
    // w1. Ada has no assignments and belongs to acme, yet she falls back to the workspace of the
    // default company's Secretary.
    const Case cases[] = {
        {"no assignment, another company", ada, "", secretary_ws, true},
        {"first assignment without workspace", w.member("bob", [&](auto& r) { r.assignments = {StaffAssignment{""}, StaffAssignment{w1}}; }), "",
         secretary_ws, true},
        {"primary assignment, even disabled", w.member("cy", [&](auto& r) { r.assignments = {{w1, "", {}, false}}; }),
         "", w1, true},
        {"the Secretary ignores its assignments", secretary, "", secretary_ws, true},
        {"a given workspace wins, also for the Secretary", secretary, w1, w1, true},
        {"an unknown workspace gives no directory", ada, "nope", "nope", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scripted provider needs a reply queued before the turn starts, one for each turn in
        // the loop.
        w.model.step(final_answer("done"));
        auto r = w.turn(c.member, c.given, "", "hello");
        ASSERT_TRUE(r) << r.error().message();
        auto session = *w.app->sessions().lock()->get_session(r->session_id);
        EXPECT_EQ(session.workspace_id, c.workspace);
        // For the unknown workspace the turn still succeeds and the session keeps "nope" as its
        // id; only the directory stays empty.
        EXPECT_EQ(!session.directory.empty(), c.has_directory);
        if (c.workspace == secretary_ws) {
            EXPECT_EQ(session.directory, (w.dir.path / "activity" / "workspaces" / "secretary").string());
        }
    }
}

// A turn can learn its channel and peer in two ways: from a session key such as
// staff:ada:tg:@sara, or from a separate origin. The cases share one world, so the session made
// for "staff:ada" is still there for the second half of the test.
TEST(StaffTurn, SessionKeysTitlesAndOrigin)
{
    StaffWorld w;
    Staff ada = w.member("ada");
    struct Case {
        const char* what;
        std::string session;
        std::optional<TurnOrigin> origin;
        std::string title;
        std::string channel;
        std::string peer;
    };
    // Titles are for display and ids are for storage. With peer 4412 titled "Sara" the session
    // title ends in "Sara" while the stored peer stays 4412, and without a title the id is shown
    // instead. A title of one space is not empty, so it is used as it stands and leaves two spaces
    // after the last dot.
    const Case cases[] = {
        {"no id", "", std::nullopt, "New Session", "", ""},
        {"desk key", "staff:ada", std::nullopt, "Desk: ada", "", ""},
        {"routing key", "staff:ada:tg:@sara", std::nullopt, "Desk: ada \u00B7 tg \u00B7 @sara", "tg", "@sara"},
        {"origin with a peer title", "", TurnOrigin{"tg", "", "4412", "Sara"}, "Desk: ada \u00B7 tg \u00B7 Sara", "tg",
         "4412"},
        {"origin without titles", "", TurnOrigin{"tg", "", "4412", ""}, "Desk: ada \u00B7 tg \u00B7 4412", "tg",
         "4412"},
        {"origin with a channel title", "", TurnOrigin{"tg", "Telegram", "@x", " "},
         "Desk: ada \u00B7 Telegram \u00B7  ", "tg", "@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w.model.step(final_answer("ok"));
        auto r = w.turn(ada, "", c.session, "hi", c.origin);
        ASSERT_TRUE(r) << r.error().message();
        auto s = *w.app->sessions().lock()->get_session(r->session_id);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.channel, c.channel);
        EXPECT_EQ(s.peer, c.peer);
        // The origin is also written on the user's message, which is the first one in the session.
        // There the channel title replaces the channel id when it is given, while peer and peer
        // title are kept in separate fields.
        if (c.origin) {
            auto user = w.app->sessions().lock()->get_messages(r->session_id).front();
            EXPECT_EQ(user.origin_channel, c.origin->channel_title.empty() ? c.origin->channel : c.origin->channel_title);
            EXPECT_EQ(user.origin_peer, c.origin->peer);
            EXPECT_EQ(user.origin_peer_title, c.origin->peer_title) << "written as given, blanks included";
            // The session is stricter than the message: a blank peer title is kept on the message
            // but must not reach the session.
            EXPECT_NE(s.peer_title, " ");
        }
    }

    // The same key again: the same session; an origin rewrites the channel
    // but never the title, and nothing announces a new session.
    w.model.step(final_answer("again"));
    auto first = w.turn(ada, "", "staff:ada", "one more");
    ASSERT_TRUE(first);
    w.model.step(final_answer("again"));
    // This turn passes the id returned by the previous one instead of the key, so both ways of
    // naming the session have to lead to the same record.
    auto again = w.turn(ada, "", first->session_id, "and", TurnOrigin{"wa", "", "+1 555 010 0199", ""});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->session_id, first->session_id);
    auto s = *w.app->sessions().lock()->get_session(first->session_id);
    EXPECT_EQ(s.title, "Desk: ada");
    EXPECT_EQ(s.channel, "wa");
    auto types = w.types_for(first->session_id);
    // The count covers all events since the world was built, including those of the "desk key"
    // case that first created this session, so three turns together may announce it once.
    EXPECT_EQ(std::count(types.begin(), types.end(), "session.created"), 1);
}

// Checks the rule that decides whether an incoming peer replaces the stored one. A stored handle
// or phone number is kept, a stored display name gives way only to a handle or number, and a blank
// stored value accepts what comes.
TEST(StaffTurn, PeerRule)
{
    struct Case {
        std::string stored;
        std::string incoming;
        // No value means the stored peer is left alone. That differs from an empty string, which
        // is a value to write, as in the case where both sides are empty.
        std::optional<std::string> written;
    };
    // Persian digits alone do not count as a phone number, so they cannot replace "Alice", but an
    // @ in front makes them a handle. Blanks around a handle are ignored when it is recognised and
    // kept in the value returned, as the last row shows.
    const Case cases[] = {
        {"@sara", "+1 555 010 0199", std::nullopt},
        {"Alice", "+1 555 010 0199", "+1 555 010 0199"},
        {"Alice", "Bob", std::nullopt},
        {"Alice", "@bob", "@bob"},
        {"", "", ""},
        {"   ", "Bob", "Bob"},
        {"0912 345 6789", "@new", std::nullopt},
        {"Alice", "\u06f0\u06f9\u06f1\u06f2\u06f3\u06f4\u06f5\u06f6\u06f7\u06f8", std::nullopt},
        {"Alice", " @\u06f0\u06f9 ", " @\u06f0\u06f9 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run::peer_to_write(c.stored, c.incoming), c.written) << c.stored << " <- " << c.incoming;
}

// The world offers two models on one provider, "good" enabled and "off" disabled. The choice is
// checked directly through resolve_model and again through a turn.
TEST(StaffTurn, ModelChoice)
{
    StaffWorld w;
    Staff off = w.member("ada", [](auto& r) { r.model = "off"; });
    run::StaffModel expected{"good", "openai", w.provider_id, "sk-test", w.model.server.url("/v1")};
    EXPECT_EQ(run::resolve_model(*w.app, off), expected) << "a disabled model gives way to the default";
    w.model.step(final_answer("on the default"));
    auto r = w.turn(off, "", "", "hi");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->reply, "on the default");
    // This reads the model named in the request the provider received, so it would catch a turn
    // that resolved one model and sent another.
    EXPECT_EQ(w.step_models(), std::vector<std::string>{"good"});

    (void)w.app->providers().lock()->set_model_enabled(w.provider_id, "good", false);
    // With both models disabled there is no default left to fall back on, and the result is an
    // empty StaffModel, not the member's disabled choice.
    EXPECT_EQ(run::resolve_model(*w.app, off), run::StaffModel{});
}

// Goes through the ways a turn can end: an answer, a refusal before anything is written, a refusal
// after a first step, and a cancel. Failures come back as an error result, while a cancelled turn
// counts as a success.
TEST(StaffTurn, Outcomes)
{
    StaffWorld w;
    Staff ada = w.member("ada");

    w.model.step(final_answer("all done"));
    auto done = w.turn(ada, "", "", "task");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->reply, "all done");

    // The provider refuses the key: the run fails with nothing written.
    const Reply refused = Reply::json(401, R"({"error":{"message":"Bad key","code":"invalid_api_key"}})");
    w.model.step(refused);
    auto failed = w.turn(ada, "", "", "task");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("Error: ")) << failed.error().message();
    EXPECT_NE(failed.error().message().find("Bad key"), std::string::npos) << failed.error().message();

    // A failure after a step: the reply the run left on the assistant
    // message (its error line) is the error text, never prefixed twice.
    w.model.step(step_reply("half of the answer", {{"list_directory", Json{{"path", "."}}}}));
    // The tool call in the reply before this one makes the run ask for a second step, and that
    // step gets the refusal. A final answer would have ended the turn after the first step.
    w.model.step(refused);
    auto partial = w.turn(ada, "", "", "task");
    ASSERT_FALSE(partial);
    // A failed turn returns no session id, so the session is looked up in the list, where the
    // front entry is taken to be the one just run.
    auto session = w.app->sessions().lock()->list_sessions("").front().id;
    auto stored = w.app->sessions().lock()->get_messages(session).back();
    EXPECT_EQ(partial.error().message(), stored.content);
    EXPECT_FALSE(partial.error().message().starts_with("Error: Error:"));
    EXPECT_NE(partial.error().message().find("Bad key"), std::string::npos);

    // Stopped through the session's cancel flag: a normal result carrying
    // what was written.
    const size_t steps_before = w.model.requests(ModelScript::Kind::Step).size();
    // The test does not know the session id while the turn is running, so the hook cancels
    // whatever session is in the Working state. The earlier turns have returned by then, which
    // leaves this one.
    w.model.on_step([&] {
        for (const auto& s : w.app->sessions().lock()->list_sessions(""))
            if (s.state == models::SessionState::Working)
                w.state.cancel_flags->cancel(s.id);
    });
    w.model.step(step_reply("so far", {{"list_directory", Json{{"path", "."}}}}));
    // This refusal is there to expose a cancel that comes too late: a turn that went on to a
    // second step would receive it and fail. The request count at the end confirms that just one
    // step was made.
    w.model.step(refused);
    auto stopped = w.turn(ada, "", "", "task");
    w.model.on_step({});
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(w.model.requests(ModelScript::Kind::Step).size(), steps_before + 1);
}

// Holds the session's turn lock so that the staff turn has to wait, lets a newer turn register
// meanwhile, and then releases the lock. The waiting turn must notice that it has been overtaken
// and return an empty reply without calling the model.
TEST(StaffTurn, SupersededTurnAnswersNothing)
{
    StaffWorld w;
    Staff ada = w.member("ada");
    const std::string sid = w.app->sessions().lock()->create_session("Busy", "", "")->id;
    auto lock = w.sync(w.state.runs->turn_lock(sid));
    // The lock has to be held before the turn is spawned, otherwise the turn could finish before
    // the newer one registers.
    auto held = w.sync(lock->lock());
    // The future lets the test thread go on while the turn waits for the lock; w.turn would block
    // here until the turn ended, which it cannot do while the lock is held.
    auto pending = asio::co_spawn(w.io, run::run_turn_sync_with_sid(w.state, ada, "", sid, "late", std::nullopt),
                                  asio::use_future);
    // Once the staff turn has registered, a newer turn registers too.
    for (int i = 0; i < 200 && w.sync(w.state.runs->generation(sid)) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // The order matters: registering before the staff turn would make the staff turn the newer
    // one, and it would answer. The loop above therefore waits for a non-zero generation, for
    // about 200 × 10 ms = 2 s.
    w.register_turn(sid);
    held.unlock();
    auto r = pending.get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->reply, "");
    EXPECT_TRUE(w.model.requests(ModelScript::Kind::Step).empty());
}

TEST(StaffTurn, EventsInOrder)
{
    StaffWorld w;
    Staff ada = w.member("ada");
    w.model.step(final_answer("hi"));
    auto r = w.turn(ada, "", "staff:ada", "hello");
    ASSERT_TRUE(r);
    auto types = w.types_for(r->session_id);
    // Guards the range below, which takes four elements and would run past the end of a shorter
    // list. Events after the fourth are not compared.
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
              (std::vector<std::string>{"session.created", "message.created", "session.working", "message.created"}));
    auto messages = w.app->sessions().lock()->get_messages(r->session_id);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "user");
    EXPECT_EQ(messages[1].agent, "ada");
    EXPECT_EQ(messages[1].mode, "build");
    // The new session is announced on the global target as well as on its own.
    EXPECT_EQ(w.types_for(std::string(events::kGlobalTarget)).front(), "session.created");
}

// Builds a guard from the stored record and checks which folders it admits, then the policy, then
// what remains once the record is deleted.
TEST(StaffGuard, ScopeFromTheRecord)
{
    StaffWorld w;
    const std::string w1 = w.workspace("w1");
    const std::string blank = w.app->workspaces().lock()->create_workspace("blank", "")->id;
    Staff ada = w.member("ada", [&](auto& r) {
        // Four assignments come down to one folder: w1 is listed twice but counted once, "blank"
        // has no directory, and "gone" is not a known workspace. The member's own state directory
        // comes first in the scope.
        r.assignments = {{w1}, {w1}, {blank}, {"gone"}};
        r.confirm_on = {"^danger"};
    });
    auto base = std::make_shared<const guard::Guard>();
    auto g = run::scoped_guard(base, *w.app, "ada");
    ASSERT_TRUE(g);
    const auto& scope = g->scope();
    ASSERT_TRUE(scope);
    EXPECT_EQ(*scope, (std::vector<std::filesystem::path>{ada.state_dir(), w.dir.path / "w1"}));
    EXPECT_FALSE(run::scoped_guard(base, *w.app, "nobody"));
    EXPECT_EQ(run::staff_guard_policy(ada), "confirm");
    // This changes the local copy and not the store. The policy is read from the Staff value
    // passed in, so an empty confirm_on list turns "confirm" into "allow".
    ada.guard.confirm_on.clear();
    EXPECT_EQ(run::staff_guard_policy(ada), "allow");

    // A member deleted while its turn is under way still runs narrowed.
    ASSERT_TRUE(w.app->staff().lock()->remove("ada"));
    // Looking up the name would now find no record, so member_guard has to work from the Staff
    // value the turn already holds, and the state directory still leads the scope.
    auto narrowed = run::member_guard(base, *w.app, ada);
    ASSERT_TRUE(narrowed->scope());
    EXPECT_EQ(narrowed->scope()->front(), ada.state_dir());
}

}  // namespace
}  // namespace pelunox::staff

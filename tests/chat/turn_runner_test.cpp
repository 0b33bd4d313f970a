// Whole turns through run_agent_task: what a turn stores, how each ending is
// written and announced, superseded turns, the automatic agent choice, the
// queue hand-over, and the terminal's turn.

#include <gtest/gtest.h>

#include "chat/queue.hpp"
#include "chat/session_control.hpp"
#include "chat/turn_cli.hpp"
#include "chat/turn_harness_test.hpp"
#include "chat/turn_prepare.hpp"
#include "memory_extract/triggers.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
using namespace pelunox::chat;
using namespace pelunox::chat::testing;

namespace {

// Searches from the back, so with parts tool, text, tool it finds the third. The result points
// into m.parts and is good only while that message lives unchanged; it is null when no part has
// the type.
const Json* last_part_of_type(const models::Message& m, const std::string& type)
{
    for (auto it = m.parts.rbegin(); it != m.parts.rend(); ++it)
        if (it->value("type", "") == type)
            return &*it;
    return nullptr;
}

// Tells only that an event came, not when or how often; tests that care about the order compare
// positions in the list of types.
bool has_type(const std::vector<Event>& events, const std::string& type)
{
    for (const auto& e : events)
        if (e.type == type)
            return true;
    return false;
}

// Polls until the predicate holds (at most ~10 s).
template <typename F>
bool eventually(F f)
{
    // 500 rounds of 20 ms make the ten seconds, not counting the time the predicate itself takes.
    for (int i = 0; i < 500; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One more look after the last sleep, so that a condition that came true during it still
    // counts.
    return f();
}

// Stores a user message as waiting behind the running turn, with the
// settings of its own turn.
void queue_message(TurnWorld& w, const std::string& sid, const std::string& text)
{
    // The locked store stays in scope until the function returns, so the message, its queued mark
    // and both queue entries are written under one hold of the lock.
    auto store = w.app->sessions().lock();
    auto user = store->add_message(sid, "user", text, {});
    (void)store->update_message(sid, user->id, {{"queued", true}});
    (void)store->queue_message(sid, stores::QueuedSend{user->id});
    // The last field stays empty because only the user message is stored here. Its reply is added
    // when the queued turn runs; TheQueuedMessageRunsAsItsOwnTurnAfterwards finds it as the fourth
    // message.
    TurnArgs args = w.args_for({sid, user->id, ""}, text);
    // The store's queue holds just the message id. The settings the turn will run with go into
    // chat_queue under the same session and message ids, so the two entries must name the same
    // pair.
    w.state.chat_queue->put(sid, user->id, QueuedTurn{args});
}

}  // namespace

TEST(TurnRunner, StoresPartsUsageAndCostThatSurviveAReload)
{
    TurnWorld w;
    auto chat = w.prepare("Write a.txt");
    // The first step asks for a tool and the second gives the answer. Their token counts differ so
    // that a total taken from one step alone would show up below.
    w.model.step(step_reply("Writing.", {{"write_file", Json{{"path", "a.txt"}, {"content", "hi"}}}}, 1000, 50));
    w.model.step(final_answer("Done.", 1200, 20));
    auto args = w.args_for(chat, "Write a.txt");
    // The cost checked further down must come out above zero for this model name, so the name
    // cannot be swapped for an arbitrary one.
    args.model = "gpt-4o";

    auto out = w.run(args);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.answer, "Done.");
    // Shows that the tool really ran in the turn's folder, and not just that a tool part was
    // stored.
    EXPECT_EQ(test::read_text(w.work_dir() / "a.txt"), "hi");

    auto m = w.message(chat);
    EXPECT_FALSE(m.completed_at.empty());
    EXPECT_EQ(m.agent, "build");
    ASSERT_NE(last_part_of_type(m, "tool"), nullptr);
    // Usage is summed over the steps of the turn: 1000 + 1200 input tokens here and 50 + 20 output
    // tokens below.
    EXPECT_EQ(m.tokens.input, 2200u);
    EXPECT_EQ(m.tokens.output, 70u);
    EXPECT_GT(m.cost, 0.0);
    auto s = w.session(chat);
    EXPECT_EQ(s.state, models::SessionState::Idle);
    // This is the session's only turn, so the session total has to equal the cost of the one
    // message.
    EXPECT_DOUBLE_EQ(s.cost, m.cost);

    auto types = TurnWorld::types(w.events());
    // Needed before the positions are read: with fewer than two events, size() - 2 would wrap
    // round to a huge index.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "session.working");
    EXPECT_EQ(types[types.size() - 2], "message.completed");
    EXPECT_EQ(types.back(), "session.idle");

    // A fresh store over the same folder reads the same turn; a session left
    // "working" by a stopped process comes back idle.
    (void)w.app->sessions().lock()->update_session(chat.sid, {{"state", "working"}});
    // Opened while the app's own store is still alive, so the values compared below come from the
    // files and not from that store's memory.
    stores::SessionStore reloaded(w.dir.path / "activity" / "sessions");
    auto again = reloaded.get_message(chat.sid, chat.mid);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->parts, m.parts);
    EXPECT_EQ(again->tokens, m.tokens);
    EXPECT_DOUBLE_EQ(again->cost, m.cost);
    EXPECT_DOUBLE_EQ(reloaded.get_session(chat.sid)->cost, s.cost);
    EXPECT_EQ(reloaded.get_session(chat.sid)->state, models::SessionState::Idle);
}

// Every ending of a turn, still current or superseded by a newer
// registration, with and without a message waiting in the queue.
TEST(TurnRunner, EndingTable)
{
    enum class End { Success, CodedError, PlainError, Interrupted };
    const std::vector<std::pair<End, const char*>> endings = {
        {End::Success, "success"},
        {End::CodedError, "error with code and status"},
        {End::PlainError, "error without code"},
        {End::Interrupted, "interrupted"},
    };
    // Four endings, each current or superseded, each with an empty or a waiting queue, make 16
    // runs. Each builds its own TurnWorld, so no session, event or scripted reply carries over.
    for (const auto& [ending, end_name] : endings)
        for (bool current : {true, false})
            for (bool queued : {false, true}) {
                std::string name = std::string(end_name) + (current ? ", current" : ", superseded") +
                                   (queued ? ", queue non-empty" : ", queue empty");
                SCOPED_TRACE(name);
                // A plain copy for the lambdas below to capture, since not every compiler accepts
                // a structured binding in a capture.
                const End end = ending;
                TurnWorld w;
                auto chat = w.prepare("Write a.txt");
                // The same first step in every case: the tool call leaves a part that must survive
                // whichever ending the second reply brings.
                w.model.step(step_reply("", {{"write_file", Json{{"path", "a.txt"}, {"content", "x"}}}}));
                switch (end) {
                case End::Success:
                    w.model.step(final_answer("Done."));
                    break;
                case End::CodedError:
                    // The failure comes as an HTTP status with a code in the body. Both must reach
                    // the result and the stored error part.
                    w.model.step(Reply::json(401, R"({"error":{"message":"Bad key","code":"invalid_api_key"}})"));
                    break;
                case End::PlainError:
                    // The failure comes inside a stream and has no code. Its message contains the
                    // word "interrupted" on purpose: a turn counts as interrupted because it was
                    // cancelled, not because of the provider's wording.
                    w.model.step(
                        Reply::openai_sse({Json{{"error", {{"message", "stream interrupted"}}}}.dump()}, false));
                    break;
                case End::Interrupted:
                    // One piece of text arrives and then the reply hangs, so the turn is still
                    // waiting for the model when the cancel comes.
                    w.model.step(Reply::openai_sse({content_payload("Working on it")}, false).hang());
                    break;
                }
                int steps = 0;
                // Nothing is disturbed until the second step request, when the first tool call has
                // already run. Registering a newer turn before the run starts would lead to the
                // early exit that ASupersededTurnOnlyClosesItsMessage covers, with no parts to
                // look at.
                w.model.on_step([&] {
                    if (++steps != 2)
                        return;
                    // A newer registration for the same session makes the generation of the
                    // running turn an old one.
                    if (!current)
                        (void)w.register_turn(chat.sid);
                    if (queued)
                        queue_message(w, chat.sid, "Then read it");
                    // The cancel comes from another thread 100 ms later, so that this callback can
                    // return and the model can send its first text before the turn is stopped.
                    if (end == End::Interrupted)
                        std::thread([&w, sid = chat.sid] {
                            std::this_thread::sleep_for(100ms);
                            w.state.cancel_flags->cancel(sid);
                        }).detach();
                });

                auto out = w.run(w.args_for(chat, "Write a.txt"));
                auto m = w.message(chat);
                auto events = w.events();
                const std::string content_before = m.content;

                // The outcome does not depend on the turn being current.
                EXPECT_EQ(out.ok, end == End::Success);
                EXPECT_EQ(out.interrupted, end == End::Interrupted);
                EXPECT_FALSE(m.completed_at.empty());
                ASSERT_FALSE(events.empty());
                EXPECT_TRUE(has_type(events, "message.completed"));
                ASSERT_NE(last_part_of_type(m, "tool"), nullptr) << "the run's parts stay";

                const Json* error = last_part_of_type(m, "error");
                const Json* interrupted = last_part_of_type(m, "interrupted");
                // The loop runs on after a match, so this ends up at the last text part that
                // starts with "Error: ", and stays null when there is none.
                const Json* error_text = nullptr;
                for (const auto& p : m.parts)
                    if (p.value("type", "") == "text" && p.value("text", "").starts_with("Error: "))
                        error_text = &p;

                // A superseded turn still completes its message and keeps its parts, but it writes
                // no error or interruption and leaves the session working, because that state now
                // belongs to the newer registration. This holds with or without a queued message,
                // so the checks per ending are skipped.
                if (!current) {
                    EXPECT_EQ(error, nullptr);
                    EXPECT_EQ(interrupted, nullptr);
                    EXPECT_EQ(error_text, nullptr);
                    EXPECT_FALSE(m.content.starts_with("Error: "));
                    EXPECT_FALSE(has_type(events, "session.idle"));
                    EXPECT_EQ(w.session(chat).state, models::SessionState::Working);
                    continue;
                }

                switch (end) {
                case End::Success:
                    EXPECT_EQ(error, nullptr);
                    EXPECT_EQ(m.agent, "build");
                    // Sent before the closing write: it shows the message as
                    // it was then stored.
                    for (const auto& e : events) {
                        if (e.type == "message.completed") {
                            EXPECT_EQ(e.data["message"], m.to_json());
                        }
                    }
                    break;
                case End::CodedError:
                    ASSERT_NE(error, nullptr);
                    // The whole object is compared, so an extra field fails as well as a wrong
                    // one. Code and message are taken from the result: the stored part and the
                    // returned outcome have to agree.
                    EXPECT_EQ(*error, (Json{{"type", "error"},
                                            {"code", *out.error_code},
                                            {"status", 401},
                                            {"message", out.error},
                                            {"gateway", false},
                                            {"agent", "build"}}));
                    EXPECT_EQ(out.http_status, 401);
                    // The message text is replaced by the error as well, and the error part comes
                    // last, after the parts of the tool step.
                    EXPECT_EQ(m.content, "Error: " + out.error);
                    EXPECT_EQ(m.parts.back(), *error);
                    break;
                case End::PlainError:
                    // Without a code no error part is written; the failure is kept as a text part
                    // that starts with "Error: ".
                    EXPECT_EQ(error, nullptr);
                    ASSERT_NE(error_text, nullptr) << "a provider's word is no interruption";
                    EXPECT_EQ(out.error_code, std::nullopt);
                    EXPECT_EQ(m.content, "Error: " + out.error);
                    EXPECT_EQ(interrupted, nullptr);
                    break;
                case End::Interrupted:
                    ASSERT_NE(interrupted, nullptr);
                    EXPECT_EQ(*interrupted, (Json{{"type", "interrupted"}, {"id", "interrupted"}, {"agent", "build"}}));
                    // An interruption is no error to the reader: it gets its own part, while the
                    // error text appears only in the returned outcome.
                    EXPECT_FALSE(m.content.starts_with("Error: "));
                    EXPECT_EQ(out.error, "Agent interrupted.");
                    break;
                }
                if (end == End::CodedError || end == End::PlainError) {
                    auto types = TurnWorld::types(events);
                    auto completed = std::find(types.begin(), types.end(), "message.completed");
                    // Both failures announce the changed part, then the message, then its
                    // completion, with nothing in between. The distance is checked first because
                    // completed - 2 would otherwise point before the start of the list.
                    ASSERT_GE(completed - types.begin(), 2);
                    EXPECT_EQ(*(completed - 2), "message.part");
                    EXPECT_EQ(*(completed - 1), "message.updated");
                }
                // A waiting message takes over from the turn that ended, so the session stays
                // working and no idle event is sent between the two.
                if (queued) {
                    EXPECT_FALSE(has_type(events, "session.idle"));
                    EXPECT_EQ(w.session(chat).state, models::SessionState::Working);
                } else {
                    EXPECT_EQ(events.back().type, "session.idle");
                    EXPECT_EQ(w.session(chat).state, models::SessionState::Idle);
                }
                EXPECT_NO_THROW(w.state.cancel_flags->cancel(chat.sid));
                EXPECT_FALSE(w.state.cancel_flags->cancel(chat.sid)) << "the flag is removed";
            }
}

TEST(TurnRunner, ASupersededTurnOnlyClosesItsMessage)
{
    TurnWorld w;
    auto chat = w.prepare("Hello");
    auto args = w.args_for(chat, "Hello");
    // A second registration follows at once, so the generation in args is already old when
    // run_agent_task compares it.
    args.generation = w.register_turn(chat.sid);
    (void)w.register_turn(chat.sid);
    auto out = w.sync(run_agent_task(w.state, args));
    // Being superseded is not a failure: the outcome is ok with an empty answer.
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(out.answer.empty());
    EXPECT_FALSE(w.message(chat).completed_at.empty());
    // The full list is compared, so a working or idle event would fail here too. The request count
    // below shows that the turn stopped before it asked the model anything.
    EXPECT_EQ(TurnWorld::types(w.events()), std::vector<std::string>{"message.completed"});
    EXPECT_EQ(w.model.server.request_count(), 0u);
}

// The set-up marks the session "working" with the turn's agent; a session
// that the chat request or the queue already left so is not written again.
TEST(TurnRunner, SetUpWritesTheWorkingMarkOnlyWhenTheRecordChanges)
{
    TurnWorld w;
    auto chat = w.prepare("Hello");
    auto args = w.args_for(chat, "Hello");
    const auto file = w.dir.path / "activity" / "sessions" / (chat.sid + ".json");
    // Runs only the preparing part of a turn, so no model reply has to be scripted and the session
    // is left as the set-up wrote it.
    auto set_up = [&] {
        // The lambda is a temporary that holds the captures and lives until the end of this
        // statement. The coroutine uses them, so w.sync has to run it to its end before it
        // returns.
        auto prepared = w.sync([&]() -> asio::awaitable<size_t> {
            auto [flag, token] = w.state.cancel_flags->start_with_token(chat.sid);
            auto p = co_await prepare_turn(w.state, args, flag, token);
            co_return p.memory.size();
        }());
        // The coroutine above registered this flag itself, with no whole turn around it to clear
        // it, so it is removed here before the next round.
        w.state.cancel_flags->remove(chat.sid);
        return prepared;
    };
    // Reads the file anew at each call, past the app's store, so the checks see what was written
    // and not what is held in memory.
    auto on_disk = [&] { return stores::read_session_file(file).content.session; };

    set_up();
    ASSERT_TRUE(on_disk());
    EXPECT_EQ(on_disk()->state, models::SessionState::Working);
    EXPECT_EQ(on_disk()->agent, "build");
    // Taken after the first set-up has written the mark. The second set-up finds the same state
    // and agent, so the stamp must stay the same.
    auto stamp = stores::stamp_of(file);
    EXPECT_TRUE(has_type(w.events(), "session.working"));

    set_up();
    EXPECT_EQ(stores::stamp_of(file), stamp);
    EXPECT_TRUE(has_type(w.events(), "session.working"));

    (void)w.app->sessions().lock()->update_session(chat.sid, {{"agent", "plan"}});
    // Either field alone calls for a write. Here the state is already working and only the agent
    // differs; in the last round the agent is "build" again and only the state differs.
    set_up();
    EXPECT_EQ(on_disk()->agent, "build");
    (void)w.app->sessions().lock()->update_session(chat.sid, {{"state", "idle"}});
    set_up();
    EXPECT_EQ(on_disk()->state, models::SessionState::Working);
}

TEST(TurnRunner, AutomaticTurnsClassifyTheFirstMessageAndReuseTheChoice)
{
    TurnWorld w;
    auto chat = w.prepare("Design a shop");
    // The classification has its own scripted reply, apart from the steps. Its answer, "plan",
    // becomes both the agent and the mode of the turn.
    w.model.router(plain_answer("plan"));
    w.model.step(final_answer("Here is the plan."));
    auto args = w.args_for(chat, "Design a shop");
    args.agent = "auto";
    args.mode = "auto";
    EXPECT_TRUE(w.run(args).ok);
    auto m = w.message(chat);
    EXPECT_EQ(m.agent, "plan");
    EXPECT_EQ(m.mode, "plan");
    auto events = w.events();
    ASSERT_GE(events.size(), 2u);
    // The choice is announced on the message before the session is marked working, so a listener
    // knows the agent by then.
    EXPECT_EQ(events[0].type, "message.updated");
    EXPECT_EQ(events[0].data["message"]["agent"], "plan");
    EXPECT_EQ(events[1].type, "session.working");
    EXPECT_EQ(w.session(chat).agent, "plan");

    // The next automatic turn keeps the persona without asking again; a
    // build turn after the plan is told that the plan was approved.
    auto next = w.prepare("Go ahead", chat.sid);
    w.model.step(final_answer("Built."));
    auto again = w.args_for(next, "Go ahead");
    again.agent = "auto";
    EXPECT_TRUE(w.run(again).ok);
    // Still the one request of the first turn: the second took "plan" from the earlier reply, and
    // no further router reply is scripted for it.
    EXPECT_EQ(w.model.requests(ModelScript::Kind::Router).size(), 1u);
    EXPECT_EQ(w.message(next).agent, "plan");

    // The second turn was a plan reply too, so it is the newest earlier reply when this turn
    // decides whether it follows a plan.
    auto last = w.prepare("Build it", chat.sid);
    w.model.step(final_answer("Built."));
    EXPECT_TRUE(w.run(w.args_for(last, "Build it")).ok);
    auto steps = w.model.requests(ModelScript::Kind::Step);
    EXPECT_NE(steps.back()["messages"].dump().find("A plan was already produced and approved"), std::string::npos);
}

TEST(TurnRunner, TheQueuedMessageRunsAsItsOwnTurnAfterwards)
{
    TurnWorld w;
    auto chat = w.prepare("First task");
    // Queued before the first turn starts, so the message is already in the stored history when
    // that turn builds its request and has to be left out there.
    queue_message(w, chat.sid, "Second task");
    w.model.step(final_answer("First done."));
    w.model.step(final_answer("Second done."));
    EXPECT_TRUE(w.run(w.args_for(chat, "First task")).ok);
    // run returns once the first turn is over. The second goes on in the background, so the
    // session is still working here and the test has to poll for idle.
    EXPECT_EQ(w.session(chat).state, models::SessionState::Working);

    ASSERT_TRUE(eventually([&] { return w.session(chat).state == models::SessionState::Idle; }));
    auto messages = w.app->sessions().lock()->get_messages(chat.sid);
    // The first user message and its reply, the queued message, and the reply added for it.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_FALSE(messages[2].queued);
    EXPECT_EQ(messages[3].role, "assistant");
    EXPECT_FALSE(messages[3].completed_at.empty());
    auto steps = w.model.requests(ModelScript::Kind::Step);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].dump().find("Second task"), std::string::npos) << "not replayed into the first turn";
    EXPECT_NE(steps[1].dump().find("Second task"), std::string::npos);
}

TEST(TurnRunner, TerminalTurnStartsAtOnceAndFinishesInTheBackground)
{
    TurnWorld w;
    // 81 characters, the last ones two-byte: the title keeps 80 and "…".
    std::string text = std::string(78, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    w.model.step(final_answer("Hi."));
    CliTask task{.text = text, .model = "test-model", .provider = "openai", .mode = "build", .policy = "allow",
                 .workspace_id = "", .agent = "build", .api_key = "sk-test",
                 .api_base = w.model.server.url("/v1"), .working_dir = std::nullopt};
    auto started = w.sync(start_cli_task(task, w.state));
    // Stops the test on a failed start, because the next line reads the value without a check.
    ASSERT_TRUE(started) << started.error().to_string();
    auto [sid, mid] = *started;

    auto s = *w.app->sessions().lock()->get_session(sid);
    // The title is cut by characters, not bytes: 78 letters and two accented ones are 80
    // characters but 82 bytes. A cut at 80 bytes would keep just one accented letter.
    EXPECT_EQ(s.title, std::string(78, 'a') + "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
    // The task names neither a workspace nor a working folder, and the session records both as
    // empty instead of filling in the current folder.
    EXPECT_EQ(s.directory, "");
    EXPECT_EQ(s.workspace_id, "");
    // The turn may still be running or already be over at this point, so only a field that does
    // not depend on its progress is checked.
    auto assistant = *w.app->sessions().lock()->get_message(sid, mid);
    EXPECT_EQ(assistant.mode, "build");

    ASSERT_TRUE(eventually([&] { return w.app->sessions().lock()->get_session(sid)->state == models::SessionState::Idle; }));
    EXPECT_EQ(w.app->sessions().lock()->get_message(sid, mid)->content, "Hi.");
    EXPECT_EQ(current_dir_text(), std::filesystem::current_path().string());
}

// A deleted session leaves nothing behind in memory: its goal, its turns'
// registration, its extraction mark and its place in the message counts
// go, also when the extraction counts its messages after; a session whose turn still waits for the lock keeps its
// registration, which that turn compares with.
TEST(TurnRunner, ADeletedSessionLeavesNoTurnStateBehind)
{
    TurnWorld w;
    auto gone = w.prepare("Hello");
    w.model.step(final_answer("Hi."));
    ASSERT_TRUE(w.run(w.args_for(gone, "Hello")).ok);
    // Checked before the deletion as well; otherwise the check afterwards would also pass for a
    // session that never had a goal.
    ASSERT_TRUE(w.app->session_goals->with([&](auto& goals) { return goals.contains(gone.sid); }));
    (*w.app->memory_watermarks->lock())[gone.sid].processed = 2;
    // Called for its effect: counting the messages once gives the session its place in the counts.
    // The number itself is not needed.
    w.app->sessions().lock()->with_messages(gone.sid, [&](const std::vector<models::Message>& messages) {
        (void)memory_extract::counted_turn_messages(gone.sid, messages);
    });
    // The counts are not tied to this test's world, so the later checks compare with this base and
    // not with a fixed number.
    const size_t counted = memory_extract::counted_sessions();
    // The turn ended as the session's last: the registry kept nothing of it.
    ASSERT_EQ(w.sync(w.state.runs->generation(gone.sid)), 0u);
    (void)w.register_turn(gone.sid);

    // Registered twice below, so its generation is 2, a value that a fresh entry starting from
    // nothing could not show.
    auto busy = w.app->sessions().lock()->create_session("Busy", "", w.work_dir().string())->id;
    (void)w.register_turn(busy);
    (void)w.register_turn(busy);
    // Keeping this copy of the lock stands for a turn that still waits for it. It must be held
    // until the last check, since it is what keeps the entry alive.
    auto lock = w.sync(w.state.runs->turn_lock(busy));

    delete_session(w.state, busy);
    delete_session(w.state, gone.sid);
    EXPECT_FALSE(w.app->session_goals->with([&](auto& goals) { return goals.contains(gone.sid); }));
    EXPECT_FALSE(w.app->memory_watermarks->lock()->contains(gone.sid));
    // The busy session was not counted in this test, so the two deletions together take off one
    // place and not two.
    EXPECT_EQ(memory_extract::counted_sessions(), counted - 1);
    // The extraction's idle check, set off by the last turn, still counts
    // the session's messages after the deletion: none are left, and no mark
    // comes back for it.
    w.app->sessions().lock()->with_messages(gone.sid, [&](const std::vector<models::Message>& messages) {
        EXPECT_EQ(memory_extract::counted_turn_messages(gone.sid, messages), 0u);
    });
    EXPECT_EQ(memory_extract::counted_sessions(), counted - 1);
    // The registry forgets on its own executor: a fresh entry starts again
    // from nothing.
    bool forgotten = false;
    // Up to 200 tries 10 ms apart, about two seconds, because delete_session returns before the
    // registry has dropped the entry.
    for (int i = 0; i < 200 && !forgotten; ++i) {
        forgotten = w.sync(w.state.runs->generation(gone.sid)) == 0;
        if (!forgotten)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(forgotten);
    // Waits for the registry this time, so no polling is needed. The entry survives because the
    // lock is held: the generation is still 2 and the lock is the same object.
    w.sync(w.state.runs->forget(busy));
    EXPECT_EQ(w.sync(w.state.runs->generation(busy)), 2u);
    EXPECT_EQ(w.sync(w.state.runs->turn_lock(busy)), lock);
}

// A turn that ends drops the session's entry only when nothing can still
// compare generations with it: no newer turn registered, none holding or
// waiting for the lock.
TEST(TurnRunner, ATurnThatEndsAsTheSessionsLastLeavesNoEntry)
{
    TurnWorld w;
    auto& runs = *w.state.runs;
    // Each ending turn hands in its own copy of the lock.
    auto end_turn = [&](std::uint64_t generation) {
        // finish has to allow for the copy it is handed. Any further copy, such as the one held
        // below, belongs to another turn and keeps the entry.
        runs.finish("s", generation, w.sync(runs.turn_lock("s")));
    };
    // Two registrations on a fresh entry give generations 1 and 2. Ending 1 must not drop the
    // entry, because 2 is still compared with it.
    const std::uint64_t first = w.register_turn("s");
    const std::uint64_t newer = w.register_turn("s");
    end_turn(first);
    EXPECT_EQ(w.sync(runs.generation("s")), newer) << "a newer turn is registered";

    auto waiting = w.sync(runs.turn_lock("s"));  // a turn waiting for the lock
    end_turn(newer);
    EXPECT_EQ(w.sync(runs.generation("s")), newer) << "a turn waits for the lock";
    waiting.reset();

    // The same generation ends once more. Only the lock copy released above has changed, so that
    // copy was what kept the entry.
    end_turn(newer);
    EXPECT_EQ(w.sync(runs.generation("s")), 0u) << "the next turn starts a new entry";
}

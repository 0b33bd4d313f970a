// Extraction runs, triggers and profile rebuilds against the scripted
// provider: a real application state in a temporary data directory, canned
// replies per prompt, and a manual clock for the time limits and idle waits.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <mutex>
#include <thread>

#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "guard/guard.hpp"
#include "memory/memory_service.hpp"
#include "memory_extract/extraction_run.hpp"
#include "memory_extract/persona_rebuild.hpp"
#include "memory_extract/triggers.hpp"
#include "memory_report/memory_report.hpp"
#include "persona/persona.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_env.hpp"

using namespace pelunox;
using namespace pelunox::memory_extract;
using namespace std::chrono_literals;
using test::Reply;
namespace asio = boost::asio;

namespace {

// Runs memory extraction from end to end: a real application state in a temporary folder sends its
// requests to a scripted local server that stands in for the model provider. prompt_of sorts each
// request by its prompt, and the server answers with the next reply queued for that sort, so a
// test queues its replies first. run waits for the whole extraction, while the triggers start it
// in the background and the tests wait until memory_extracting is empty. Results are read from the
// memory files, the change journal, the watermark and the global events.
enum class Prompt { Extract, Merge, Persona, Other };

// The sort is decided by a fixed phrase of each prompt, searched for in the whole request body. If
// the wording of a prompt changes, its requests land in Other, for which no test queues a reply,
// and they are answered with an error.
Prompt prompt_of(const std::string& body)
{
    if (body.find("You are the memory extractor.") != std::string::npos)
        return Prompt::Extract;
    if (body.find("You manage a memory store.") != std::string::npos)
        return Prompt::Merge;
    if (body.find("You write a concise user profile") != std::string::npos)
        return Prompt::Persona;
    return Prompt::Other;
}

// Each test gets its own data folder, server, application and io threads. Tests steer it through
// reply, say and set, then start work with run or with a trigger.
class ExtractionWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.on_request([this](const test::Received& r) {
            // The same lock is taken by reply(), since a test may add replies while the server is
            // answering.
            std::lock_guard lock(mu);
            auto& q = replies[static_cast<int>(prompt_of(r.body))];
            // A model call the test did not plan gets an error at once, so it does not leave the
            // run waiting.
            if (q.empty())
                return Reply::json(500, R"({"error":{"message":"no scripted reply"}})");
            // The reply is moved out before pop_front, which destroys the element.
            Reply next = std::move(q.front());
            q.pop_front();
            return next;
        });
        {
            // The block ends the lock on the provider store before the rest of the setup uses the
            // application.
            auto store = app->providers().lock();
            auto p = store->create_provider("openai", server.url("/v1"), "sk-test");
            ASSERT_TRUE(p);
            ASSERT_TRUE(store->add_model(p->id, "review-model", "Review"));
        }
        auto x = std::make_shared<Extraction>();
        x->services = services::make_turn_services(app);
        // These two are shared with the application, not copied. That is why tests can watch
        // app->memory_extracting to see whether a run is still going.
        x->watermarks = app->memory_watermarks;
        x->running = app->memory_extracting;
        // Limits pass in a twentieth of their time, so that a local reply
        // is never taken for a slow one while a slow one fails quickly.
        clock->set_real_fraction(0.05);
        x->clock = clock;
        x->executor = io.get_executor();
        extraction = x;
        // The threads start only after the extraction is filled in. The work guard keeps io.run()
        // from returning while nothing is queued.
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
        global = events::subscribe_global(app->events);
        sid = app->sessions().lock()->create_session("Chat", "", "")->id;
    }

    // The threads must be joined before the members go away: they use io, and destroying a
    // std::thread that is still joinable ends the program. stop() makes run() return even when
    // timers or requests are still pending.
    void TearDown() override
    {
        work.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
    }

    void reply(Prompt p, Reply r)
    {
        std::lock_guard lock(mu);
        replies[static_cast<int>(p)].push_back(std::move(r));
    }
    // Wraps the text as the answer of the model. Use the other overload for a reply that hangs, is
    // delayed or has a status of its own.
    void reply(Prompt p, const std::string& text) { reply(p, test::plain_answer(text)); }

    // Each call adds one message to the current session, and the watermarks checked in the tests
    // count these messages.
    void say(const std::string& role, const std::string& text)
    {
        ASSERT_TRUE(app->sessions().lock()->add_message(sid, role, text, {}));
    }

    Result<void> run() { return sync(run_extraction(extraction, sid, std::nullopt)); }

    // Runs the coroutine on the io threads and blocks the caller until it ends. An exception
    // thrown inside comes out of get().
    template <typename T>
    T sync(asio::awaitable<T> a)
    {
        return asio::co_spawn(io, std::move(a), asio::use_future).get();
    }

    // Works on a copy of the current memory settings, so fields the callback leaves alone keep
    // their values. The callback runs while the settings lock is held.
    void set(const std::function<void(stores::MemorySettings&)>& change)
    {
        auto settings = app->settings().lock();
        auto m = settings->settings().memory;
        change(m);
        ASSERT_TRUE(settings->set_memory_settings(m));
    }

    // Without a workspace this is the folder of the default company, the place where the tests
    // expect extracted memories.
    memory::MemoryService service() { return memory::MemoryService::for_workspace(dir.path, std::nullopt); }

    std::vector<std::string> bodies()
    {
        std::vector<std::string> out;
        for (const auto& e : service().list())
            out.push_back(e.body);
        // Sorted, so that the comparison does not depend on the order in which the service lists
        // entries.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The global events so far, as "type" or "type saved=N".
    std::vector<std::string> global_events()
    {
        // Reading takes the events out of the receiver, so a second call returns only what came
        // later.
        std::vector<std::string> out;
        while (auto e = global.try_next())
            out.push_back(e->type == "memory.autoloaded"
                              ? e->type + " saved=" + e->data["saved"].dump()
                              : e->type);
        return out;
    }

    // The order of the members matters: app needs the path of dir, and work needs io. Destruction
    // runs backwards, so the folder outlives the application that writes into it.
    test::TempDataDir dir;
    test::ScriptedServer server;
    std::mutex mu;
    // One queue for each value of Prompt, indexed by the value. A new value needs a larger array.
    std::deque<Reply> replies[4];
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    ExtractionPtr extraction;
    events::Receiver global;
    // The session that say and run use. A test may assign another one to start again with a
    // watermark of 0.
    std::string sid;
};

}  // namespace

TEST_F(ExtractionWorld, OutcomesOfOneRun)
{
    // The near-duplicate check is off, so both memories are stored as they stand.
    ASSERT_TRUE(service().add_ext("preference", {"auto"}, "The user drinks green tea every morning", 0.6f, false));
    ASSERT_TRUE(service().add_ext("fact", {"auto"}, "The project deploys to the staging server on Fridays", 0.6f,
                                  false));
    say("user", "I drink green tea every morning. Our project deploys to staging on Fridays. I live in Shiraz.");
    say("assistant", "Noted.");
    say("tool", "tool output");

    // Four proposals for four outcomes, wrapped in prose and a code fence that the parser has to
    // get past. The first equals a stored memory and reinforces it, the second is new, the third
    // is too short and is dropped, and the last resembles a stored one and goes to the merge
    // request.
    reply(Prompt::Extract,
          "Here is what I found:\n```json\n{\"memories\": ["
          "{\"kind\": \"preference\", \"body\": \"The user drinks green tea every morning\"},"
          "{\"kind\": \"fact\", \"body\": \"The user lives in Shiraz\"},"
          "{\"kind\": \"fact\", \"body\": \"x\"},"
          "{\"kind\": \"decision\", \"body\": \"The project deploys to staging every Friday\"}]}\n```");
    // The index counts the memories within the merge request, not those of the first reply. Only
    // the deploy memory was sent, so it is 0 here although it was the fourth proposal.
    reply(Prompt::Merge, R"({"decisions": [{"i": 0, "action": "merge"}]})");
    ASSERT_TRUE(run());

    // A merge appends the new text to the stored body on a line of its own, so the number of
    // entries does not grow.
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            "The project deploys to the staging server on Fridays\n"
                            "The project deploys to staging every Friday",
                            "The user drinks green tea every morning", "The user lives in Shiraz"}));
    auto reports = memory_report::load(dir.path);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].source, "extract");
    EXPECT_EQ(reports[0].session_id, sid);
    EXPECT_EQ(reports[0].reinforced, 1u);
    ASSERT_EQ(reports[0].added.size(), 1u);
    EXPECT_EQ(reports[0].added[0].preview, "The user lives in Shiraz");
    ASSERT_EQ(reports[0].merged.size(), 1u);
    // The preview shows only the first line of the merged body, which is the older text.
    EXPECT_EQ(reports[0].merged[0].preview, "The project deploys to the staging server on Fridays");
    // The tool message counts too, so the mark stands at three.
    EXPECT_EQ(watermark_of(*extraction, sid), 3u);
    // saved counts added memories only; the merged and the reinforced one are not part of it.
    EXPECT_EQ(global_events(), (std::vector<std::string>{"memory.changed", "memory.autoloaded saved=1"}));

    // The merge request shows the stored memory and the new one.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("tool: tool output"), std::string::npos);
    EXPECT_NE(requests[1].body.find("1 new memories were just extracted"), std::string::npos);

    // Nothing new since: no model call.
    auto again = run();
    // Having nothing to do is reported as a failure with its own message, so a caller cannot take
    // it for a finished run.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "no new turns");
    EXPECT_EQ(server.request_count(), 2u);
}

// Replies that store nothing, each on a fresh session: what the run
// answers, and whether the watermark moved.
TEST_F(ExtractionWorld, RepliesThatStoreNothing)
{
    struct Case {
        const char* name;
        std::string reply;
        const char* failure;  // nullptr: success
        bool moves;
    };
    // A reply that can be read moves the watermark even if nothing in it is worth storing. One
    // that cannot be read leaves it, so the same messages are taken again by the next run.
    const Case cases[] = {
        {"non-JSON pair then an empty list", R"(Use {braces} wisely. {"memories": []})", nullptr, true},
        {"invalid JSON", "{memories: [unquoted]}", "no JSON in extractor response", false},
        {"only a one-character body", R"({"memories": [{"kind": "fact", "body": " y "}]})", nullptr, true},
        {"unknown kinds", R"({"memories": [{"kind": "opinion", "body": "cats are great"}]})", nullptr, true},
    };
    for (const auto& c : cases) {
        // A new session puts the watermark back to 0, which keeps the cases independent of each
        // other.
        sid = app->sessions().lock()->create_session(c.name, "", "")->id;
        say("user", "Please remember nothing in particular from this chat.");
        reply(Prompt::Extract, c.reply);
        auto r = run();
        if (c.failure) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.failure) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name;
        }
        EXPECT_EQ(watermark_of(*extraction, sid), c.moves ? 1u : 0u) << c.name;
    }
    // Runs that store nothing leave no report and send no event, including the three that succeed.
    EXPECT_TRUE(bodies().empty());
    EXPECT_TRUE(memory_report::load(dir.path).empty());
    EXPECT_TRUE(global_events().empty());
}

TEST_F(ExtractionWorld, FlattenedFactsSkipsAndTheMergeSwitch)
{
    ASSERT_TRUE(service().add_ext("fact", {"auto"}, "The user writes reports in Persian for the board", 0.6f, false));
    say("user", "My name is Sara. I write reports in Persian for the board every week.");
    // This reply has no "memories" list. Its values are turned into facts instead, with the path
    // of keys in front: the nested name becomes "user.name: Sara", and the entry of the array gets
    // the prefix "reports: ".
    reply(Prompt::Extract, R"({"user": {"name": "Sara"}, "reports": ["The user writes weekly reports in Persian"]})");
    // Only the reports fact resembles the stored memory, so it is the one under review and has
    // index 0. The name is stored without being asked about.
    reply(Prompt::Merge, R"({"decisions": [{"i": 0, "action": "skip"}]})");
    ASSERT_TRUE(run());
    EXPECT_EQ(bodies(), (std::vector<std::string>{"The user writes reports in Persian for the board",
                                                  "user.name: Sara"}));
    auto report = memory_report::load(dir.path).at(0);
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].preview, "reports: The user writes weekly reports in Persian");

    // Merging off: the same kind of memory is stored without a review.
    set([](auto& m) { m.merge_enabled = false; });
    say("user", "Also: I review the board reports every Monday morning.");
    // The item has no kind and is stored all the same.
    reply(Prompt::Extract, R"({"memories": [{"body": "The user reviews board reports every Monday"}]})");
    ASSERT_TRUE(run());
    EXPECT_EQ(bodies().size(), 3u);
    size_t merges = 0;
    for (const auto& r : server.requests())
        merges += prompt_of(r.body) == Prompt::Merge;
    // The one merge request is from the first run. The second run sent none, although its memory
    // also speaks of the board reports.
    EXPECT_EQ(merges, 1u);
}

// A proposed memory that holds a value of the guard's secret rules is never
// written to a memory file.
TEST_F(ExtractionWorld, SecretsStayOutOfMemoryFiles)
{
    auto g = guard::Guard::compile_from_json(R"({"secrets":[{"pattern":"sk-live-[0-9]+","name":"api key"}]})", {});
    ASSERT_TRUE(g);
    // A copy is changed and then put in place of the first. It still shares the watermarks and the
    // set of running sessions with the application.
    auto x = std::make_shared<Extraction>(*extraction);
    x->guard = std::make_shared<const guard::Guard>(*g);
    extraction = x;
    say("user", "The staging key is sk-live-12345 and the staging host is stage.example.org.");
    reply(Prompt::Extract, R"({"memories": [{"kind": "reference", "body": "The staging API key is sk-live-12345"},
                                            {"kind": "reference", "body": "The staging host is stage.example.org"}]})");
    ASSERT_TRUE(run());
    // The proposal with the key is dropped as a whole, not stored with the value masked, and the
    // other one from the same reply is kept.
    EXPECT_EQ(bodies(), (std::vector<std::string>{"The staging host is stage.example.org"}));
}

// A reply slower than the limit: the run fails with the limit's message at
// once on the manual clock, and the provider sees the connection closed.
TEST_F(ExtractionWorld, ReplyPastItsLimitLeavesNoTransfer)
{
    say("user", "I always deploy on Fridays after the weekly review meeting.");
    // The server starts on this reply but does not finish it, so only the time limit can end the
    // run.
    reply(Prompt::Extract, test::plain_answer(R"({"memories": []})").hang());
    auto started = std::chrono::steady_clock::now();
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "extract timeout");
    // Real time stays short because limits pass at a twentieth of their length: 45 seconds take
    // about 2.25. The manual clock below still counts them in full.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_GE(clock->elapsed(), 45s);
    EXPECT_TRUE(server.wait_client_gone(5s));
    // The messages were not processed, so the watermark stays and a later run takes them again.
    EXPECT_EQ(watermark_of(*extraction, sid), 0u);
}

TEST_F(ExtractionWorld, WindowTooSmallAndBounded)
{
    // The role and its separator count towards the length, so the limit of 26 below is missed by
    // one.
    say("user", "1234567890123456789");  // "user: " + 19 = 25 characters
    set([](auto& m) { m.extract_min_turn_chars = 26; });
    auto small = run();
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().message(), "window too small (25 chars)");
    // The size is checked before the provider is asked, so a short window costs no call.
    EXPECT_EQ(server.request_count(), 0u);

    // A history far longer than the bound: only its newest part is sent and
    // the watermark moves past the rest, even though the call then fails.
    set([](auto& m) { m.extract_min_turn_chars = 24; });
    std::string long_text(1000, 'w');
    // With the first message this makes 61, each of the new ones a little over 1000 characters.
    for (int i = 0; i < 60; ++i)
        say(i % 2 ? "assistant" : "user", std::to_string(i) + " " + long_text);
    reply(Prompt::Extract, "no json here");
    ASSERT_FALSE(run());
    // The first request of this test belongs to this run, as the small window sent none.
    std::string body = server.requests().at(0).body;
    EXPECT_EQ(body.find("1234567890123456789"), std::string::npos);
    EXPECT_NE(body.find("59 www"), std::string::npos);
    // The extra 8000 leaves room for the prompt and the JSON around the window.
    EXPECT_LT(body.size(), kWindowChars + 8000);
    // The mark lies between the dropped messages and the sent ones. It has passed the old part
    // that did not fit, but not the part whose reply could not be read.
    uint64_t moved = watermark_of(*extraction, sid);
    EXPECT_GT(moved, 1u);
    EXPECT_LT(moved, 61u);
    Window w = build_window(app->sessions().lock()->get_messages(sid), 0);
    // Building the window again from 0 picks the same first message, so the mark is exactly the
    // start of what was sent.
    EXPECT_EQ(w.start, moved);
    EXPECT_LE(w.chars, kWindowChars);
}

TEST_F(ExtractionWorld, Triggers)
{
    auto runs = [&] { return server.request_count(); };
    // Waits up to two seconds and then returns without a failure; the checks after each call
    // decide. When no run was started it returns at once.
    auto wait_idle = [&] {
        for (int i = 0; i < 200 && !app->memory_extracting->lock()->empty(); ++i)
            std::this_thread::sleep_for(10ms);
    };
    for (int i = 0; i < 4; ++i)
        say(i % 2 ? "assistant" : "user", "message number " + std::to_string(i) + " about the deploy schedule");
    // Two empty answers for the two runs that follow. A third run before the next one is queued
    // would get the server's error.
    reply(Prompt::Extract, R"({"memories": []})");
    reply(Prompt::Extract, R"({"memories": []})");

    // 4 new messages do not reach the default 5; a fifth does.
    maybe_extract_run_end(extraction, sid, std::nullopt);
    wait_idle();
    EXPECT_EQ(runs(), 0u);
    say("user", "message number 4 about the deploy schedule");
    maybe_extract_run_end(extraction, sid, std::nullopt);
    wait_idle();
    EXPECT_EQ(runs(), 1u);
    // The run moved the mark to 5, so counting starts again from there and a single further
    // message is one new message.
    EXPECT_EQ(watermark_of(*extraction, sid), 5u);

    // extract_every_n_turns 0 acts as 1.
    set([](auto& m) { m.extract_every_n_turns = 0; });
    say("user", "one more message about the deploy schedule");
    maybe_extract_run_end(extraction, sid, std::nullopt);
    wait_idle();
    EXPECT_EQ(runs(), 2u);

    // Switched off: neither trigger starts a run; the idle timer still waits.
    set([](auto& m) { m.auto_extract_enabled = false; });
    say("user", "and another message about the deploy schedule");
    maybe_extract_run_end(extraction, sid, std::nullopt);
    auto before = clock->elapsed();
    maybe_extract_idle(extraction, sid, std::nullopt);
    // The idle wait starts in the background. The loop holds the test until the manual clock has
    // moved; without it, the check could come before the timer had passed at all.
    for (int i = 0; i < 1000 && clock->elapsed() == before; ++i)
        std::this_thread::sleep_for(5ms);
    wait_idle();
    EXPECT_EQ(runs(), 2u);
    // The default idle time passed in full and nothing else moved the clock, so no model call was
    // made.
    EXPECT_EQ(clock->elapsed() - before, 30s);

    // extract_idle_secs 0 waits one second, then runs.
    set([](auto& m) {
        m.auto_extract_enabled = true;
        m.extract_idle_secs = 0;
    });
    reply(Prompt::Extract, R"({"memories": []})");
    before = clock->elapsed();
    maybe_extract_idle(extraction, sid, std::nullopt);
    // Waits for the request itself, because wait_idle could find the set empty before the delayed
    // run has started.
    ASSERT_TRUE(server.wait_for_requests(3));
    wait_idle();
    // Only the idle second is counted: the reply came in time, so its limit did not add to the
    // clock.
    EXPECT_EQ(clock->elapsed() - before, 1s);

    // The memory-manager session never triggers.
    say("user", "yet another message about the deploy schedule");
    ASSERT_TRUE(app->sessions().lock()->update_session(sid, {{"kind", Json("memory")}}));
    EXPECT_TRUE(is_memory_manager_session(*extraction, sid));
    maybe_extract_run_end(extraction, sid, std::nullopt);
    maybe_extract_idle(extraction, sid, std::nullopt);
    // A run that must not start gives nothing to wait for, so a wrongly started one gets a moment
    // to show itself.
    std::this_thread::sleep_for(50ms);
    wait_idle();
    EXPECT_EQ(runs(), 3u);
}

TEST_F(ExtractionWorld, TwoTriggersInQuickSuccessionStartOneRun)
{
    say("user", "I keep my notes in the docs folder of the main repository.");
    // The delayed answer keeps the first run busy while the second trigger arrives.
    reply(Prompt::Extract, test::plain_answer(R"({"memories": []})").delay_head(300ms));
    EXPECT_TRUE(spawn_extraction(extraction, sid, std::nullopt));
    // The session is still marked as running, so this call starts nothing and says so.
    EXPECT_FALSE(spawn_extraction(extraction, sid, std::nullopt));
    ASSERT_TRUE(server.wait_for_requests(1));
    for (int i = 0; i < 200 && !app->memory_extracting->lock()->empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.request_count(), 1u);
    // After the run, a new trigger starts a new run.
    say("user", "The docs folder also holds the release checklist.");
    reply(Prompt::Extract, R"({"memories": []})");
    EXPECT_TRUE(spawn_extraction(extraction, sid, std::nullopt));
    ASSERT_TRUE(server.wait_for_requests(2));
    // The second run still writes its results: the fixture must outlive it.
    for (int i = 0; i < 500 && !app->memory_extracting->lock()->empty(); ++i)
        std::this_thread::sleep_for(10ms);
    // The loop above gives up after five seconds without a failure, so this check is what reports
    // a run that did not end.
    EXPECT_TRUE(app->memory_extracting->lock()->empty());
}

TEST(IdleDelay, SaturatesInsteadOfWrapping)
{
    EXPECT_EQ(idle_delay(0), 1s);
    EXPECT_EQ(idle_delay(30), 30s);
    // Taken as a signed number, UINT64_MAX would be -1 and the timer would fire at once. The wait
    // has to stay very long instead.
    auto huge = idle_delay(UINT64_MAX);
    EXPECT_GT(huge, std::chrono::hours(24 * 365 * 50));
    // Both values are beyond the cap and end at the same delay.
    EXPECT_EQ(idle_delay(UINT64_MAX - 1), huge);
}

// Enough automatic memories rebuild the profile; the stamp then holds the
// count, and the next rebuild waits for another step.
TEST_F(ExtractionWorld, ProfileRebuildAfterEnoughAutomaticMemories)
{
    set([](auto& m) {
        m.persona_trigger_every_n = 3;  // acts as 5
        // No merge request may come up here, as none of the replies below would answer it.
        m.merge_enabled = false;
    });
    const char* facts[] = {"The user is a translator", "The user lives in Shiraz", "The user likes green tea",
                           "The user works from home", "The user owns a cat named Pishi"};
    for (int i = 0; i < 5; ++i) {
        say("user", std::string("Remember this: ") + facts[i] + ".");
        reply(Prompt::Extract, Json{{"memories", {{{"kind", "fact"}, {"body", facts[i]}}}}}.dump());
        // The profile reply is queued only for the fifth run, the first one that should ask for
        // it.
        if (i == 4)
            reply(Prompt::Persona, "  ## Who\nA translator in Shiraz.\n");
        ASSERT_TRUE(run()) << i;
        // A step of 3 taken literally would already have built the profile in the third run. Its
        // absence until the fifth shows the minimum of 5.
        EXPECT_EQ(persona::current_for(dir.path, "default").has_value(), i == 4) << i;
    }
    // The profile is stored without the blanks and the newline around the reply.
    EXPECT_EQ(persona::current_for(dir.path, "default"), "## Who\nA translator in Shiraz.");
    EXPECT_EQ(persona_stamp_for(*extraction, "default"), 5u);
    std::string request = server.requests().back().body;
    // The body is raw JSON, so the line break appears as a backslash and an n.
    EXPECT_NE(request.find("Current user memories (highest importance first):\\n- (fact) "), std::string::npos);
    EXPECT_NE(request.find("Write the user profile (\xE2\x89\xA4 2000 characters)"), std::string::npos) << request;

    // A failing rebuild keeps the stamp, so the next run tries again.
    stamp_persona_count_for(*extraction, "default", 0);
    say("user", "Remember this: the user plays the setar.");
    reply(Prompt::Extract, R"({"memories": [{"kind": "fact", "body": "The user plays the setar"}]})");
    // A blank profile counts as a failed rebuild.
    reply(Prompt::Persona, "   ");
    // The extraction itself still succeeds, because its memory was stored before the rebuild
    // failed.
    ASSERT_TRUE(run());
    EXPECT_EQ(persona_stamp_for(*extraction, "default"), 0u);
    // The earlier profile stays in place and is not replaced by an empty one.
    EXPECT_EQ(persona::current_for(dir.path, "default"), "## Who\nA translator in Shiraz.");
}

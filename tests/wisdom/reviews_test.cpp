// The correction scribe, retro reflection and lessons against the scripted
// provider: a real application state in a temporary data directory, canned
// replies per prompt, and a manual clock for the time limits and cooldown.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app_state.hpp"
#include "events/bus.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"
#include "stores/workspace_settings_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_env.hpp"
#include "wisdom/apply/lesson.hpp"
#include "wisdom/retro/retro.hpp"
#include "wisdom/scribe/ingest.hpp"
#include "wisdom/wisdom_store.hpp"

using namespace pelunox;
using namespace pelunox::wisdom;
using namespace std::chrono_literals;
using test::Reply;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A scripted HTTP server picks its canned answer by finding a known prompt sentence in the request
// body; the enum values index its reply queues. A test queues answers with `reply`, then drives
// the scribe or retro coroutines on two background threads, usually waiting for them through
// `sync`. The outcome is read from copies of the wisdom store, the global events, the requests
// received and the files on disk. A reply must be queued before the call that needs it, since an
// empty queue answers with status 500.
enum class Prompt { Scribe, Gate, Distill, Other };

// The matched sentences must stay the same as in the real prompts. If one is reworded, its
// requests fall to `Other`, whose queue no test fills, and the review gets a 500 instead of the
// scripted answer.
Prompt prompt_of(const std::string& body)
{
    if (body.find("You watch a coding-assistant conversation.") != std::string::npos)
        return Prompt::Scribe;
    if (body.find("You are the automatic self-review gate.") != std::string::npos)
        return Prompt::Gate;
    if (body.find("You distill a finished agent session") != std::string::npos)
        return Prompt::Distill;
    return Prompt::Other;
}

class ReviewWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.on_request([this](const test::Received& r) {
            // Requests can arrive while the test thread is queueing more, so `mu` guards the
            // queues on both sides. Each answer is used once, in the order queued for its prompt.
            std::lock_guard lock(mu);
            auto& q = replies[static_cast<int>(prompt_of(r.body))];
            if (q.empty())
                return Reply::json(500, R"({"error":{"message":"no scripted reply"}})");
            Reply next = std::move(q.front());
            q.pop_front();
            return next;
        });
        auto x = std::make_shared<scribe::Reviews>();
        x->services = make_wisdom_services(app);
        // The last-run time is shared with the application state: tests set it through `app` and
        // retro_due reads it through `reviews`.
        x->last_retro = app->last_retro;
        // Limits pass in a twentieth of their time.
        clock->set_real_fraction(0.05);
        x->clock = clock;
        x->executor = io.get_executor();
        reviews = x;
        // `work` keeps run() from returning while nothing is queued. Without it both threads could
        // end at once and a later `sync` would wait forever.
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
        global = events::subscribe_global(app->events);
        sid = app->sessions().lock()->create_session("Chat", "", "")->id;
    }

    void TearDown() override
    {
        // The threads must be stopped and joined before the members they use are destroyed, and a
        // std::thread destroyed while joinable ends the process. stop() also abandons work still
        // waiting, so an unfinished review does not hold up the join.
        work.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
    }

    void add_provider()
    {
        auto store = app->providers().lock();
        auto p = store->create_provider("openai", server.url("/v1"), "sk-test");
        ASSERT_TRUE(p);
        ASSERT_TRUE(store->add_model(p->id, "review-model", "Review"));
    }

    void reply(Prompt p, Reply r)
    {
        std::lock_guard lock(mu);
        replies[static_cast<int>(p)].push_back(std::move(r));
    }
    void reply(Prompt p, const std::string& text) { reply(p, test::plain_answer(text)); }

    std::string say(const std::string& role, const std::string& text)
    {
        // EXPECT is used because ASSERT needs a function that returns void; on failure the caller
        // gets an empty id.
        auto m = app->sessions().lock()->add_message(sid, role, text, {});
        EXPECT_TRUE(m);
        return m ? m->id : std::string();
    }

    // Runs the coroutine on the io threads and blocks the caller until it ends; get() rethrows
    // what it threw. Call it from the test thread, since a call from an io thread would tie up one
    // of the two that must do the work.
    template <typename T>
    T sync(asio::awaitable<T> a)
    {
        return asio::co_spawn(io, std::move(a), asio::use_future).get();
    }

    // The message goes into the session first, because the review needs its id. ingest_correction
    // is awaited here, so the store can be checked as soon as this returns, unlike after
    // maybe_ingest, which works in the background.
    void correct(const std::string& text)
    {
        std::string id = say("user", text);
        sync(scribe::ingest_correction(reviews, sid, id, text, "", ""));
    }

    // The wisdom.proposal.new events so far: (title, auto_applied).
    std::vector<std::pair<std::string, bool>> announced()
    {
        std::vector<std::pair<std::string, bool>> out;
        // Reading takes the events off the receiver, so a second call gives only what came later.
        while (auto e = global.try_next())
            if (e->type == "wisdom.proposal.new")
                out.emplace_back(e->data["proposal"]["title"].get<std::string>(), e->data["auto_applied"].get<bool>());
        return out;
    }

    // A copy made under the lock, so the checks do not race with the io threads. It does not
    // follow later changes; tests call this again after further steps.
    WisdomStore store() { return *app->wisdom->lock(); }
    size_t requests_of(Prompt p)
    {
        size_t n = 0;
        for (const auto& r : server.requests())
            n += prompt_of(r.body) == p;
        return n;
    }

    // Order matters: `app` and `rules` are built from `dir` and `work` from `io`, and destruction
    // runs in reverse, so the application state goes before the server and the directory it uses.
    test::TempDataDir dir;
    test::ScriptedServer server;
    std::mutex mu;
    std::deque<Reply> replies[4];
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    scribe::ReviewsPtr reviews;
    events::Receiver global;
    std::string sid;
    fs::path rules = dir.path / "ai" / "rules";
};

}  // namespace

TEST_F(ReviewWorld, TheSecondCorrectionFilesAProposalThatIsApplied)
{
    add_provider();
    const std::string verdict =
        R"({"durable": true, "intent": "Always answer in Persian", "category": "rule", "trigger": "", "confidence": 0.8})";
    reply(Prompt::Scribe, "```json\n" + verdict + "\n```");
    correct("No, always answer in Persian!");
    auto s = store();
    ASSERT_EQ(s.corrections.size(), 1u);
    EXPECT_TRUE(s.proposals.empty());
    // Loading from the directory shows that the open correction is on disk after the first
    // sighting, not only in memory.
    EXPECT_EQ(WisdomStore::load(dir.path).corrections.size(), 1u);

    reply(Prompt::Scribe, verdict);
    correct("I said always answer in Persian");
    s = store();
    ASSERT_EQ(s.proposals.size(), 1u);
    // Automatic applying is on unless a test turns it off, so the filed proposal is approved at
    // once: it leaves one revision and a rule file named after the intent, in lower case with
    // hyphens.
    EXPECT_EQ(s.proposals[0].status, "approved");
    EXPECT_EQ(s.proposals[0].occurrences, 2u);
    EXPECT_EQ(s.revisions.size(), 1u);
    EXPECT_TRUE(fs::exists(rules / "always-answer-in-persian.md"));
    EXPECT_EQ(announced(), (std::vector<std::pair<std::string, bool>>{{"Always answer in Persian", true}}));

    // Not durable, blank, or a failed call: nothing more is recorded.
    reply(Prompt::Scribe, R"({"durable": false, "intent": "Use red"})");
    correct("never use red here");
    reply(Prompt::Scribe, R"({"durable": true, "intent": "   "})");
    correct("never use blue here");
    // No reply is queued for this one, so the server's 500 plays the failed call.
    correct("never use green here");
    EXPECT_EQ(store().corrections.size(), 1u);
    EXPECT_EQ(store().proposals.size(), 1u);
}

TEST_F(ReviewWorld, TheScribeSeesTheExchangeBeforeTheCorrection)
{
    add_provider();
    ASSERT_TRUE(app->settings().lock()->set_wisdom_auto_apply(false));
    say("user", "Write a poem about rain");
    // An empty assistant message sits between the request and the real answer; the prompt must
    // carry the real text.
    say("assistant", "");
    say("assistant", "Rain falls softly.");
    const std::string text = "No, never write rhymes, use free verse instead";
    std::string id = say("user", text);
    reply(Prompt::Scribe, "Use free verse, never rhymes.");
    scribe::maybe_ingest(reviews, sid, id, text);
    // maybe_ingest returns before the review is done, so the store is polled at most 500 times 10
    // ms, about 5 seconds. The final check makes a timeout fail the test.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 500 && store().corrections.empty(); ++i)
            std::this_thread::sleep_for(10ms);
        return !store().corrections.empty();
    }());
    auto body = server.requests().at(0).body;
    // The body is JSON, so quotation marks inside the prompt appear with a backslash before them.
    EXPECT_NE(body.find("Previous user request: \\\"Write a poem about rain\\\""), std::string::npos) << body;
    EXPECT_NE(body.find("Assistant's answer: \\\"Rain falls softly.\\\""), std::string::npos);
    auto c = store().corrections[0];
    EXPECT_EQ(c.intent, "Use free verse, never rhymes.");
    EXPECT_FLOAT_EQ(c.confidence, 0.4f);
    EXPECT_EQ(c.evidence[0].message_id, id);

    // A message that is no correction, or the scribe switched off: no call.
    const size_t calls = server.requests().size();
    scribe::maybe_ingest(reviews, sid, id, "thanks!");
    ASSERT_TRUE(app->settings().lock()->set_wisdom_enabled(false));
    // This text passed the cue test above, so only the switch can stop it. The pause after it
    // gives a call started in the background time to reach the server and be counted.
    scribe::maybe_ingest(reviews, sid, id, text);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.requests().size(), calls);
}

TEST_F(ReviewWorld, NoProviderOrASlowReviewStoresNothing)
{
    correct("always use tabs");
    EXPECT_TRUE(server.requests().empty());
    add_provider();
    // The answer would be worth storing but never completes. The time limit ends the review, so
    // `correct` returns with one request made and nothing stored.
    reply(Prompt::Scribe, test::plain_answer(R"({"durable": true, "intent": "Use tabs"})").hang());
    correct("always use tabs");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(store().corrections.empty());
}

TEST_F(ReviewWorld, RetroDecision)
{
    ASSERT_TRUE(app->settings().lock()->set_retro_min_turns(3));
    ASSERT_TRUE(app->settings().lock()->set_retro_cooldown_secs(60));
    EXPECT_FALSE(retro::retro_due(*reviews, sid, 2));
    EXPECT_TRUE(retro::retro_due(*reviews, sid, 3));
    // A session that does not exist is judged by the global values.
    EXPECT_TRUE(retro::retro_due(*reviews, "no-such-session", 3));

    // The cooldown counts whole seconds from the last run's start.
    *app->last_retro->lock() = clock->now();
    EXPECT_FALSE(retro::retro_due(*reviews, sid, 3));
    clock->advance(59s);
    EXPECT_FALSE(retro::retro_due(*reviews, sid, 3));
    clock->advance(1s);
    EXPECT_TRUE(retro::retro_due(*reviews, sid, 3));

    // A workspace's values replace the global ones, both ways.
    auto ws_session = app->sessions().lock()->create_session("Work", "w1", "")->id;
    stores::WorkspaceSettings ws;
    ws.retro_enabled = false;
    ASSERT_TRUE(app->workspace_settings().lock()->set("w1", ws));
    EXPECT_FALSE(retro::retro_due(*reviews, ws_session, 10));
    ASSERT_TRUE(app->settings().lock()->set_retro_enabled(false));
    EXPECT_FALSE(retro::retro_due(*reviews, sid, 10));
    ws.retro_enabled = true;
    ws.retro_min_turns = 1;
    ws.retro_cooldown_secs = 0;
    ASSERT_TRUE(app->workspace_settings().lock()->set("w1", ws));
    *app->last_retro->lock() = clock->now();
    // Due although global reflection is off, one turn is below the global 3 and the last run was
    // this moment: the workspace supplies all three values, and a cooldown of 0 means no wait.
    EXPECT_TRUE(retro::retro_due(*reviews, ws_session, 1));

    // The memory session never reflects.
    auto mem = app->sessions().lock()->create_session("Memory", "w1", "");
    // The same workspace just allowed a run after one turn with no cooldown, so the kind of the
    // session is what refuses it here.
    ASSERT_TRUE(app->sessions().lock()->update_session(mem->id, {{"kind", "memory"}}));
    EXPECT_FALSE(retro::retro_due(*reviews, mem->id, 10));
}

TEST_F(ReviewWorld, RetroFilesTheDistilledEditsAndAppliesOnlyCreations)
{
    add_provider();
    fs::create_directories(rules);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // run.
    std::ofstream(rules / "old-rule.md") << "Old text.";
    for (int i = 0; i < 3; ++i) {
        say("user", "step " + std::to_string(i));
        say("tool", "tool said xyzzy");
        say("assistant", "done " + std::to_string(i));
    }
    reply(Prompt::Gate, "Sure: {\"shouldRefine\": true, \"rationale\": \"repeated failure\"}");
    reply(Prompt::Distill, R"({"edits": [
        {"action": "create", "kind": "rule", "intent": "Run the build before answering", "reason": "failed twice"},
        {"action": "update", "kind": "rule", "intent": "Keep the old rule shorter", "target": "old-rule",
         "reason": "too long"},
        {"action": "delete", "kind": "rule", "intent": "Drop the old rule", "target": "old-rule", "reason": "stale"}
    ]})");
    sync(retro::run_retro(reviews, sid, "main"));
    EXPECT_TRUE(app->last_retro->lock()->has_value());

    auto s = store();
    ASSERT_EQ(s.proposals.size(), 3u);
    EXPECT_EQ(s.proposals[0].status, "approved");
    EXPECT_EQ(s.proposals[0].source, "retro");
    EXPECT_TRUE(fs::exists(rules / "run-the-build-before-answering.md"));
    // Automatic applying is on, yet only the creation goes through. Update and delete wait for
    // approval, so `old-rule.md` keeps its text below, and their events carry false.
    EXPECT_EQ(s.proposals[1].status, "pending");
    EXPECT_EQ(s.proposals[2].status, "pending");
    EXPECT_EQ(s.proposals[1].artifact.rfind("Update the rule artifact named `old-rule`.", 0), 0u);
    std::ifstream old(rules / "old-rule.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "Old text.");
    EXPECT_EQ(announced(), (std::vector<std::pair<std::string, bool>>{{"Run the build before answering", true},
                                                                      {"Keep the old rule shorter", false},
                                                                      {"Drop the old rule", false}}));

    // The gate saw the overview (the rule just written is in it) and the
    // user and assistant texts only.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("step 0\\ndone 0\\nstep 1"), std::string::npos) << requests[0].body;
    EXPECT_EQ(requests[0].body.find("xyzzy"), std::string::npos);
    EXPECT_NE(requests[1].body.find("Gate rationale: run completed"), std::string::npos);

    // A gate that says no, or fails, ends the run before the distill.
    reply(Prompt::Gate, R"({"shouldRefine": false})");
    sync(retro::run_retro(reviews, sid, "main"));
    // A reply that parse_gate cannot read ends the run just like a no.
    reply(Prompt::Gate, "no JSON here");
    sync(retro::run_retro(reviews, sid, "main"));
    EXPECT_EQ(requests_of(Prompt::Distill), 1u);
    EXPECT_EQ(store().proposals.size(), 3u);
}

TEST_F(ReviewWorld, RetroSendsTheEndOfALongConversation)
{
    say("user", std::string(30'000, 'a'));
    say("assistant", std::string(30'000, 'b'));
    say("user", "the latest turn");
    // The end is kept: 15 bytes of the last turn, a line break, 30,000 b, another line break and
    // 9,983 a make 40,000. The mark for the cut comes on top, 3 bytes in UTF-8. Under the larger
    // limit nothing is cut: 30,000 + 1 + 30,000 + 1 + 15 = 60,017.
    auto text = retro::conversation_text(*reviews->services, sid, 40'000);
    EXPECT_TRUE(text.starts_with("…"));
    EXPECT_TRUE(text.ends_with("b\nthe latest turn"));
    EXPECT_EQ(text.size(), 40'000u + 3u);
    EXPECT_EQ(retro::conversation_text(*reviews->services, sid, 100'000).size(), 60'017u);
}

TEST_F(ReviewWorld, LessonTable)
{
    auto lesson = [&](std::string kind, std::string intent, std::string reason, std::string agent = "main") {
        return apply::learn_lesson(*reviews->services, agent, apply::Lesson{kind, intent, std::nullopt, reason});
    };
    ASSERT_TRUE(app->settings().lock()->set_wisdom_auto_apply(false));
    EXPECT_EQ(lesson("rule", "   ", "why"), "learn_lesson needs a non-empty 'intent' and 'reason'.");
    EXPECT_EQ(lesson("rule", "x", " "), "learn_lesson needs a non-empty 'intent' and 'reason'.");
    ASSERT_TRUE(app->settings().lock()->set_wisdom_enabled(false));
    // The fields are checked before the switch: with wisdom disabled a blank intent still gets the
    // message about intent and reason.
    EXPECT_EQ(lesson("rule", "   ", "why"), "learn_lesson needs a non-empty 'intent' and 'reason'.");
    EXPECT_EQ(lesson("rule", "Check the logs first", "why"), "Wisdom is disabled; no proposal was created.");
    EXPECT_TRUE(store().proposals.empty());
    ASSERT_TRUE(app->settings().lock()->set_wisdom_enabled(true));

    // Kinds are matched by exact case, so `Skill` is filed as a rule. Intent and reason are
    // trimmed for the artifact, but the evidence keeps the reason as given.
    EXPECT_EQ(lesson("Skill", " Check the logs first ", " seen twice "), "Lesson proposed (pending in the Review tab).");
    auto s = store();
    ASSERT_EQ(s.proposals.size(), 1u);
    EXPECT_EQ(s.proposals[0].kind, "rule");
    EXPECT_EQ(s.proposals[0].source, "agent");
    EXPECT_FALSE(s.proposals[0].staff);
    EXPECT_TRUE(s.proposals[0].artifact.ends_with("Check the logs first\n\n\n\nReason: seen twice"));
    EXPECT_EQ(s.proposals[0].evidence[0].excerpt, " seen twice ");
    EXPECT_EQ(WisdomStore::load(dir.path).proposals.size(), 1u);

    // Duplicates are found despite case and closing punctuation, but only within one kind: the
    // next call files the same intent as a skill.
    EXPECT_EQ(lesson("rule", "check the logs first!", "again"),
              "A pending proposal with the same intent already exists — nothing added.");
    EXPECT_EQ(lesson("skill", "Check the logs first", "as a skill", "reviewer"),
              "Lesson proposed (pending in the Review tab).");
    EXPECT_EQ(store().proposals[1].staff, "reviewer");

    ASSERT_TRUE(app->settings().lock()->set_wisdom_auto_apply(true));
    EXPECT_EQ(lesson("rule", "Quote error messages exactly", "users asked"),
              "Lesson applied automatically (logged in the Review history; revertable).");
    EXPECT_TRUE(fs::exists(rules / "quote-error-messages-exactly.md"));
    // The rejected, disabled and duplicate attempts announced nothing, which leaves three events
    // in order of filing.
    EXPECT_EQ(announced(), (std::vector<std::pair<std::string, bool>>{{"Check the logs first", false},
                                                                      {"Check the logs first", false},
                                                                      {"Quote error messages exactly", true}}));
}

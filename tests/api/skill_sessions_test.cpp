// Skills talking into chat sessions over a real socket, against the scripted
// provider: pushed output (the part shapes), feedback and make-skill that
// start a turn (the session events in order) or queue behind a running one,
// the proposal of a revised SKILL.md (markers present, missing, UNCHANGED),
// applying it, and install running the setup agent.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <condition_variable>

#include "api/chat_fixture.hpp"
#include "api/chat_provider.hpp"
#include "api/requests.hpp"
#include "api/skill_routes/skill_update.hpp"
#include "chat/queue.hpp"
#include "companies/company_store.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "skills/skill_manager.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sends skill output, feedback, prompts and SKILL.md revisions through the HTTP routes and checks
// the stored messages, the order of events and the calls that reach a scripted model. A test
// subscribes to its session before the request, sends it, then waits for a closing event before it
// reads the store. A session created as "working" has no turn behind it, so messages sent there
// stay queued and can be examined. The derived fixture adds a skill on disk and a chat to learn
// from, for proposing, applying and installing.
struct SkillSessions : ::testing::Test {
    test::ChatApi api;
    test::ChatProvider model{"openai"};
    // Registration needs both the app and the model server, so this member has to stay below them.
    // Requests name the stored provider by this id.
    std::string provider_id = model.register_with(*api.app);
    events::Receiver global = events::subscribe_global(api.app->events);

    // The session's events, collected from now on.
    events::Receiver watch(const std::string& sid) { return events::subscribe(api.app->events, sid); }
    // Polls until the wanted type has been seen or the wait runs out. A timeout is not reported
    // here: the shorter list comes back and the caller's comparison fails.
    static std::vector<std::string> events_until(events::Receiver& rx, const std::string& until,
                                                 std::vector<Json>* data = nullptr)
    {
        std::vector<std::string> seen;
        test::eventually([&] {
            // The queue is emptied before the check, so the result can hold events that came after
            // the awaited one. The search below therefore covers the whole list, not just its last
            // entry.
            while (auto e = rx.try_next()) {
                seen.push_back(e->type);
                if (data)
                    data->push_back(e->data);
            }
            return std::find(seen.begin(), seen.end(), until) != seen.end();
        });
        return seen;
    }
    std::vector<models::Message> messages(const std::string& sid)
    {
        return api.app->sessions().lock()->get_messages(sid);
    }
    // Empties the receiver, so calling it and ignoring the result clears earlier events before a
    // step whose events are to be counted.
    std::vector<std::string> global_types()
    {
        std::vector<std::string> out;
        while (auto e = global.try_next())
            out.push_back(e->type);
        return out;
    }
};

TEST_F(SkillSessions, PushMakesOneAssistantMessageWithThePartShape)
{
    struct Row {
        const char* body;
        Json part;
        const char* content;
    };
    // In the first row "text" becomes the message content, not the caption. The second shows
    // "type" accepted in place of "kind". The embed row drops the given URL and gets height 400.
    // "Image" with a capital is not recognised as an image and becomes a text part, and its empty
    // part_id is kept.
    const Row rows[] = {
        {R"({"part_id": "p", "kind": "image", "url": "u", "text": "shown"})",
         Json::parse(R"({"type": "skill_output", "id": "p", "skill": "chart", "kind": "image", "url": "u",
                         "dataUrl": null, "caption": null})"),
         "shown"},
        {R"({"part_id": "p", "type": "image", "data_url": "data:image/png;base64,AA", "caption": "c"})",
         Json::parse(R"({"type": "skill_output", "id": "p", "skill": "chart", "kind": "image", "url": null,
                         "dataUrl": "data:image/png;base64,AA", "caption": "c"})"),
         ""},
        {R"({"part_id": "p", "kind": "embed", "url": "ignored"})",
         Json::parse(R"({"type": "embed", "id": "p", "skill": "chart", "url": null, "height": 400, "title": null,
                         "session_id": "SID", "message_id": "MID"})"),
         ""},
        {R"({"part_id": "", "kind": "Image", "text": "hello"})",
         Json::parse(R"({"type": "text", "id": "", "skill": "chart", "text": "hello"})"), "hello"},
    };
    const std::string sid = api.new_session();
    for (const auto& row : rows) {
        // A new receiver for each row, opened before the push, keeps the events of one row out of
        // the next comparison.
        auto rx = watch(sid);
        Json answer = api.call_json("POST", "/api/sessions/" + sid + "/skills/chart/push", row.body);
        ASSERT_EQ(answer["ok"], true) << answer;
        const std::string mid = answer["message_id"];
        Json part = row.part;
        // The embed row carries placeholders, because the message id is not known until the push
        // has been answered.
        if (part.contains("session_id")) {
            part["session_id"] = sid;
            part["message_id"] = mid;
        }
        auto stored = api.app->sessions().lock()->get_message(sid, mid);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->role, "assistant");
        EXPECT_EQ(stored->content, row.content);
        // The comparison is with a whole array, so a second part or an extra field would fail as
        // well.
        EXPECT_EQ(stored->to_json()["parts"], Json::array({part})) << row.body;
        EXPECT_EQ(events_until(rx, "message.completed"),
                  (std::vector<std::string>{"message.created", "message.part", "message.completed"}));
    }
    // A missing part_id gets a generated one, unlike the empty string in the last row, which was
    // stored as given.
    Json fresh = api.call_json("POST", "/api/sessions/" + sid + "/skills/chart/push", "{}");
    auto stored = api.app->sessions().lock()->get_message(sid, fresh["message_id"].get<std::string>());
    EXPECT_TRUE(stored->to_json()["parts"][0]["id"].get<std::string>().starts_with("skill-push-"));
    // Giving both "kind" and "type" is an error; neither one takes precedence.
    EXPECT_GE(api.call("POST", "/api/sessions/" + sid + "/skills/chart/push", R"({"kind": "a", "type": "b"})").status,
              400u);
}

TEST_F(SkillSessions, UnknownSessionsAreRefusedBeforeAnythingIsStored)
{
    // Besides a plain unknown id, this tries a parent-directory name and an id with an encoded
    // slash, which must not be taken for a path.
    for (const std::string sid : {"no-such-session", "..", "a%2Fb"}) {
        for (const std::string route : {"/skills/x/push", "/skills/x/feedback", "/make-skill"}) {
            // make-skill gets a source id so that the refusal is due to the target session and not
            // to an incomplete body.
            const std::string body = route == "/make-skill" ? R"({"source_session_id": "s"})" : "{}";
            auto r = api.call("POST", "/api/sessions/" + sid + route, body);
            EXPECT_EQ(r.status, 404u) << sid << route;
        }
    }
    // The fixture creates no session of its own, so an empty list means none of these requests
    // made one.
    EXPECT_TRUE(api.app->sessions().lock()->list_sessions("").empty());
    EXPECT_TRUE(global_types().empty());
}

TEST_F(SkillSessions, FeedbackStartsABuildTurnInAnIdleSession)
{
    const std::string sid = api.new_session();
    auto rx = watch(sid);
    Json answer = api.call_json("POST", "/api/sessions/" + sid + "/skills/chart/feedback",
                                R"({"part_id": "p1", "feedback_type": "click", "payload": {"x": 1}})");
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["queued"], false);
    auto seen = events_until(rx, "message.completed");
    // This stops the test before the iterator arithmetic below could run past the end of a short
    // list.
    ASSERT_GE(seen.size(), 3u);
    // The feedback is stored first, then the session is marked as working, then the reply message
    // is created. What follows depends on the turn and is not compared.
    EXPECT_EQ((std::vector<std::string>(seen.begin(), seen.begin() + 3)),
              (std::vector<std::string>{"message.created", "session.working", "message.created"}));
    auto types = global_types();
    EXPECT_NE(std::find(types.begin(), types.end(), "skill.feedback.received"), types.end());

    auto list = messages(sid);
    ASSERT_EQ(list.size(), 2u);
    // An object payload is not spelled out in the text; it travels in the message part checked
    // below.
    EXPECT_EQ(list[0].content, "Skill 'chart' sent feedback.");
    EXPECT_EQ(list[0].mode, "build");
    EXPECT_EQ(list[0].to_json()["parts"][0],
              Json::parse(R"({"type": "skill_feedback", "skill": "chart", "part_id": "p1", "feedback_type": "click",
                              "payload": {"x": 1}})"));
    EXPECT_TRUE(test::eventually([&] { return model.steps_taken() > 0; }));
}

TEST_F(SkillSessions, FeedbackTextsAndQueueingBehindARunningTurn)
{
    // The session is marked busy although no turn runs, so nothing picks up the queued messages
    // while they are inspected.
    const std::string sid = api.new_session("working");
    struct Row {
        const char* body;
        const char* text;
    };
    // Text is trimmed, and blank text counts as missing. Without text, an object payload gives the
    // general sentence, while other payloads are written as JSON: 42 stays bare, "hi" keeps its
    // quotes, and an absent payload reads as null.
    const Row rows[] = {
        {R"({"text": "  clicked  "})", "clicked"},
        {R"({"text": " ", "payload": {"a": 1}})", "Skill 'chart' sent feedback."},
        {R"({"payload": 42})", "Skill 'chart' sent: 42"},
        {R"({"payload": "hi"})", "Skill 'chart' sent: \"hi\""},
        {"{}", "Skill 'chart' sent: null"},
    };
    for (const auto& row : rows) {
        auto rx = watch(sid);
        Json answer = api.call_json("POST", "/api/sessions/" + sid + "/skills/chart/feedback", row.body);
        EXPECT_EQ(answer["queued"], true) << row.body;
        auto stored = api.app->sessions().lock()->get_message(sid, answer["message_id"].get<std::string>());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->content, row.text);
        EXPECT_TRUE(stored->queued);
        // A queued message is followed by an update, where a message that starts a turn is
        // followed by session.working.
        EXPECT_EQ(events_until(rx, "message.updated"),
                  (std::vector<std::string>{"message.created", "message.updated"}));
    }
    // None of the five messages reached the model, so queueing really held them back.
    EXPECT_EQ(model.steps_taken(), 0);
}

TEST_F(SkillSessions, TwoMessagesIntoOneIdleSessionStartOneTurnAndQueueTheOther)
{
    // While a round's two messages are in flight every turn holds its model
    // step, so the turn that starts cannot end between them.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = true;
        void set(bool value)
        {
            {
                // The flag changes under the mutex so that a waiter cannot miss it between testing
                // the flag and going to sleep. The lock is released before the notification, so
                // woken threads do not run straight into it.
                std::lock_guard lock(mu);
                open = value;
            }
            cv.notify_all();
        }
    };
    // Shared ownership, because the scripted steps belong to the fixture's model, which outlives
    // the locals of this test.
    auto gate = std::make_shared<Gate>();
    // Five rounds send ten messages, so forty scripted steps leave room to spare.
    for (int step = 0; step < 40; ++step)
        model.script_with([gate](const std::string&) {
            std::unique_lock lock(gate->mu);
            gate->cv.wait(lock, [&] { return gate->open; });
            return test::ModelCall{"final_answer", {{"answer", "ok"}}};
        });
    // The outcome depends on thread timing, so the race is repeated, on a new idle session in each
    // round.
    for (int round = 0; round < 5; ++round) {
        const std::string sid = api.new_session();
        auto send = [&] {
            return api.call_json("POST", "/api/sessions/" + sid + "/skills/chart/feedback", R"({"text": "go"})");
        };
        gate->set(false);
        // Without the explicit policy the library may defer the call until get, and the two
        // requests would then run one after the other.
        auto a = std::async(std::launch::async, send);
        auto b = std::async(std::launch::async, send);
        // Both answers arrive while the gate is shut, so a feedback request must not wait for the
        // model. If it did, these calls would block, since the gate opens afterwards.
        Json ra = a.get(), rb = b.get();
        gate->set(true);
        // Differing flags mean one message started the turn and the other was queued; two starts
        // or two queued messages would make them equal.
        EXPECT_NE(ra["queued"], rb["queued"]) << ra << rb;
    }
}

TEST_F(SkillSessions, MakeSkillPostsThePromptIntoTheTargetSession)
{
    // The source is still empty for the first request, which must be refused before a prompt is
    // posted.
    const std::string source = api.new_session();
    const std::string target = api.new_session();
    EXPECT_EQ(api.call_json("POST", "/api/sessions/" + target + "/make-skill",
                            R"({"source_session_id": ")" + source + "\"}"),
              Json::parse(R"({"ok": false, "error": "The source chat has no messages to distill."})"));
    (void)api.app->sessions().lock()->add_message(source, "user", "Convert the CSV to a chart", {});
    (void)api.app->sessions().lock()->add_message(source, "assistant", "Done: chart.png", {});

    // Watching begins after the refused request, so the list starts with the events of the
    // accepted one.
    auto rx = watch(target);
    Json body{{"source_session_id", source}, {"name", "csv-chart"}, {"provider_id", provider_id},
              {"model_id", "test-model"}};
    Json answer = api.call_json("POST", "/api/sessions/" + target + "/make-skill", body.dump());
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["session_id"], target);
    EXPECT_EQ(answer["queued"], false);
    auto seen = events_until(rx, "message.completed");
    EXPECT_EQ((std::vector<std::string>(seen.begin(), seen.begin() + 3)),
              (std::vector<std::string>{"message.created", "session.working", "message.created"}));
    auto list = messages(target);
    ASSERT_FALSE(list.empty());
    // The prompt carries the source conversation and the requested name, since the target session
    // has no history of its own.
    EXPECT_NE(list[0].content.find("Convert the CSV to a chart"), std::string::npos);
    EXPECT_NE(list[0].content.find("csv-chart"), std::string::npos);
    // The source still holds its two messages: the prompt and the reply went to the target.
    EXPECT_EQ(messages(source).size(), 2u);

    // Once the first turn has let the session rest, mark it busy again.
    ASSERT_TRUE(test::eventually([&] {
        // If the state were set while the turn was still running, its end could reset it, and the
        // next prompt would start a turn instead of queueing.
        return api.app->sessions().lock()->get_session(target)->state != models::SessionState::Working;
    }));
    (void)api.app->sessions().lock()->update_session(target, {{"state", "working"}});
    Json queued = api.call_json("POST", "/api/sessions/" + target + "/make-skill", body.dump());
    EXPECT_EQ(queued["queued"], true);
}

TEST_F(SkillSessions, FeedbackAndMakeSkillTurnsGetTheGuardOfAnOrdinaryChatMessage)
{
    // Queued behind a running turn, each message keeps the settings of the
    // turn it becomes.
    const std::string sid = api.new_session("working");
    (void)api.app->sessions().lock()->add_message(sid, "user", "Chart the sales", {});
    auto queued_policy = [&](const std::string& route, const Json& body) {
        Json answer = api.call_json("POST", route, body.dump());
        EXPECT_EQ(answer["queued"], true) << route << " " << answer;
        // Taking the entry out by message id gives access to the arguments the turn would have run
        // with.
        auto turn = api.state.chat_queue->take(sid, answer["message_id"].get<std::string>());
        EXPECT_TRUE(turn) << route;
        // The placeholder lets a missing entry fail the comparison instead of dereferencing an
        // empty optional.
        return turn ? turn->args.guard_policy : std::string("(none)");
    };
    const std::string chat = queued_policy("/api/chat", Json{{"session_id", sid}, {"content", "hello"}});
    // This ties the baseline to the default guard; otherwise three equal but wrong values would
    // pass.
    EXPECT_EQ(chat, api::default_guard());
    EXPECT_EQ(queued_policy("/api/sessions/" + sid + "/skills/chart/feedback", Json{{"text", "clicked"}}), chat);
    // The session serves as its own source here, so the message added above gives the prompt
    // something to distill.
    EXPECT_EQ(queued_policy("/api/sessions/" + sid + "/make-skill", Json{{"source_session_id", sid}}), chat);
}

// Adds an installed-looking skill at version 1.0.0 and a session with one user message. The base
// fixture is built first, so the members here can already use its app. Tests compare against these
// exact file texts, so changing them means changing the expectations below.
struct SkillUpdates : SkillSessions {
    fs::path skills = api.app->skills.dir();
    std::string sid = api.new_session();

    SkillUpdates()
    {
        test::write_text(skills / "chart/SKILL.md", "---\nname: chart\nversion: 1.0.0\n---\nDraw charts.\n");
        test::write_text(skills / "chart/setup.md", "old setup\n");
        // The files were written without going through the manager, so it has to read the folder
        // again before it knows the skill.
        api.app->skills.reload();
        (void)api.app->sessions().lock()->add_message(sid, "user", "Draw it in blue next time", {});
    }
    void replies(std::string text)
    {
        // The text is captured by value because the callback runs after this function has
        // returned.
        model.answer_side("meticulous skill maintainer", [text](const std::string&) { return text; });
    }
    Json propose(const std::string& skill = "chart")
    {
        Json body{{"provider_id", provider_id}, {"model_id", "test-model"}, {"focus", "colours"}};
        return api.call_json("POST", "/api/sessions/" + sid + "/skills/" + skill + "/propose-update", body.dump());
    }
};

TEST_F(SkillUpdates, AStoredKeyNeverGoesToABaseUrlTheRequestChose)
{
    // A second server that must stay silent. It listens for real, so a misdirected call would be
    // counted and not just fail to connect.
    test::ScriptedServer rogue;
    const std::string rogue_base = rogue.url("/v1");
    // The proposal row needs a usable revision in the reply, or its answer would not be ok.
    replies("SKILL_MD_START\n---\nname: chart\n---\nx\nSKILL_MD_END");
    struct Row {
        std::string route;
        Json body;
    };
    // A stored provider named with a base URL of the request's own; install
    // with a key and base URL but no model (the stored default is used).
    const Row rows[] = {
        {"/api/sessions/" + sid + "/make-skill",
         {{"source_session_id", sid}, {"provider_id", provider_id}, {"model_id", "test-model"}, {"api_base", rogue_base}}},
        {"/api/sessions/" + sid + "/skills/chart/propose-update",
         {{"provider_id", provider_id}, {"model_id", "test-model"}, {"api_base", rogue_base}}},
        {"/api/skills/chart/install", {{"api_key", "sk-rogue"}, {"api_base", rogue_base}}},
    };
    for (const auto& row : rows) {
        // Requests from earlier rows stay in the log, so the wait below asks for one more than
        // were there before this row.
        const size_t before = model.server.requests().size();
        Json answer = api.call_json("POST", row.route, row.body.dump());
        EXPECT_EQ(answer["ok"], true) << row.route << " " << answer;
        EXPECT_TRUE(model.server.wait_for_requests(before + 1, 10s)) << row.route;
    }
    // Every model call of the turn, the proposal and the setup has run out.
    ASSERT_TRUE(test::eventually([&] {
        // The turn and the setup both continue after their replies. Reading the log before both
        // have ended could miss a late call with the wrong key.
        api.app->skills.reload();
        return api.app->sessions().lock()->get_session(sid)->state != models::SessionState::Working &&
               api.app->skills.get("chart")->state.status != "installing";
    }, 20s));
    // The install row sent a key of its own, yet the stored one must appear here too. A request
    // without the header compares as empty text and fails.
    for (const auto& r : model.server.requests())
        EXPECT_EQ(r.header("authorization").value_or(""), "Bearer sk-test") << r.target;
    EXPECT_EQ(rogue.request_count(), 0u);
}

TEST_F(SkillUpdates, ProposalReadsTheMarkedBlocks)
{
    // The word UNCHANGED sits between blank lines and spaces, so it is recognised only after
    // trimming; the answer then has null for setup_md.
    replies("SUMMARY_START\nBlue by default.\nSUMMARY_END\nSKILL_MD_START\n---\nname: chart\nversion: 1.0.1\n---\n"
            "Draw charts in blue.\nSKILL_MD_END\nSETUP_MD_START\n\n  UNCHANGED  \n\nSETUP_MD_END\n");
    Json p = propose();
    // The current version comes from the file on disk and the new one from the front matter of the
    // reply.
    EXPECT_EQ(p, (Json{{"ok", true},
                       {"skill", "chart"},
                       {"current_version", "1.0.0"},
                       {"new_version", "1.0.1"},
                       {"summary", "Blue by default."},
                       {"skl_md", "---\nname: chart\nversion: 1.0.1\n---\nDraw charts in blue."},
                       {"setup_md", nullptr}}));
    // Proposing writes nothing; the file changes only when an update is applied.
    EXPECT_EQ(test::read_text(skills / "chart/SKILL.md"), "---\nname: chart\nversion: 1.0.0\n---\nDraw charts.\n");
    // The user's message has to reach the model, since the revision is to be drawn from the
    // conversation.
    auto sent = model.server.requests().back().body;
    EXPECT_NE(sent.find("Draw it in blue next time"), std::string::npos);
}

TEST_F(SkillUpdates, ProposalEdgeCases)
{
    struct Row {
        std::string reply;
        Json expect;  // the whole answer, or the fields checked
    };
    // In the first row the front matter has no version, so new_version is empty. A reply with just
    // a summary and one whose SKILL.md block is blank give the same error.
    const Row rows[] = {
        // No summary, an end marker missing: the block stops at the next one.
        {"SKILL_MD_START\n---\nname: chart\n---\nNew.\nSETUP_MD_START\nnew setup\nSETUP_MD_END",
         Json{{"summary", ""}, {"skl_md", "---\nname: chart\n---\nNew."}, {"setup_md", "new setup"},
              {"new_version", ""}}},
        {"SUMMARY_START x SUMMARY_END", Json{{"error", "The model did not return a revised SKILL.md. Try again."}}},
        {"SKILL_MD_START\n   \nSKILL_MD_END", Json{{"error", "The model did not return a revised SKILL.md. Try again."}}},
    };
    for (const auto& row : rows) {
        SkillUpdates* self = this;
        self->model.answer_side("meticulous skill maintainer", [r = row.reply](const std::string&) { return r; });
        Json p = propose();
        // Only the fields named in the row are compared. A field absent from the answer reads as
        // null and does not match the expected text.
        for (auto& [k, v] : row.expect.items())
            EXPECT_EQ(p[k], v) << row.reply << " / " << k;
    }
    EXPECT_EQ(propose("ghost"), Json::parse(R"({"ok": false, "error": "Skill 'ghost' not found"})"));
    // The session's company decides whose skills are meant, not the header.
    const std::string acme = api.app->companies().lock()->create("Acme")->id;
    // The skill exists for the other company, whose id is sent in the header, while the session
    // belongs to the default one. Finding it would mean the header had decided.
    test::write_text(api.app->skills_for_company(acme).dir() / "theirs/SKILL.md", "---\nname: theirs\n---\nx\n");
    Json mine{{"provider_id", provider_id}, {"model_id", "test-model"}};
    auto foreign = test::http_call(api.port(), "POST", "/api/sessions/" + sid + "/skills/theirs/propose-update",
                                   {{"Content-Type", "application/json"}, {"x-company-id", acme}}, mine.dump());
    EXPECT_EQ(foreign.status, 400u);
    EXPECT_EQ(Json::parse(foreign.body), Json::parse(R"({"ok": false, "error": "Skill 'theirs' not found"})"));
    const std::string empty = api.new_session();
    // The body names no provider, yet the answer is about the empty chat.
    Json body{{"model_id", "test-model"}};
    EXPECT_EQ(api.call_json("POST", "/api/sessions/" + empty + "/skills/chart/propose-update", body.dump())["error"],
              "The source chat has no messages to mine.");
}

TEST_F(SkillUpdates, ApplyWritesBothFilesOrNothing)
{
    auto apply = [&](const Json& body) {
        return api.call_json("POST", "/api/skills/chart/apply-update", body.dump());
    };
    struct Refusal {
        Json body;
        const char* error;
    };
    // The cases are blank text, text without front matter, and valid front matter under another
    // name. The name has to stay the same because the update is meant for the skill in the URL.
    const Refusal refusals[] = {
        {{{"skl_md", "  \n"}}, "The revised SKILL.md is empty."},
        {{{"skl_md", "no front matter"}}, "The revised SKILL.md frontmatter is invalid (needs a `name` field). Not applied."},
        {{{"skl_md", "---\nname: other\n---\nx"}},
         "The revised SKILL.md changed the skill name — not applied. Ask it to keep the name."},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(apply(r.body)["error"], r.error);
    // The body would also fail the front matter check, so this shows that the skill is looked up
    // first.
    EXPECT_EQ(api.call_json("POST", "/api/skills/ghost/apply-update", R"({"skl_md": "x"})")["error"],
              "Skill 'ghost' not found");

    // setup.md in the way of its write: neither file changes.
    fs::remove(skills / "chart/setup.md");
    // A non-empty directory cannot be replaced by a file, which makes the write of setup.md fail
    // while the new SKILL.md itself is valid.
    fs::create_directories(skills / "chart/setup.md/in-the-way");
    Json blocked = apply({{"skl_md", "---\nname: chart\nversion: 2.0.0\n---\nNew."}, {"setup_md", "new setup"}});
    EXPECT_TRUE(blocked["error"].get<std::string>().starts_with("Could not write setup.md: ")) << blocked;
    // The failure concerns setup.md, but SKILL.md must keep its old text as well, or the two files
    // would no longer belong together.
    EXPECT_EQ(test::read_text(skills / "chart/SKILL.md"), "---\nname: chart\nversion: 1.0.0\n---\nDraw charts.\n");
    for (const auto& f : fs::directory_iterator(skills / "chart"))
        EXPECT_FALSE(f.path().extension() == ".tmp") << f.path();  // no staged text left behind
    // The obstacle has a child, so plain remove would fail. The old text is put back for the case
    // that leaves it untouched.
    fs::remove_all(skills / "chart/setup.md");
    test::write_text(skills / "chart/setup.md", "old setup\n");

    // Discards earlier events, because the check below expects exactly one.
    global_types();
    // The blank lines around the text are trimmed before it is stored, and UNCHANGED with spaces
    // around it leaves setup.md as it was.
    Json done = apply({{"skl_md", "\n\n---\nname: chart\nversion: 1.0.1\n---\nBlue.\n\n"}, {"setup_md", " UNCHANGED "}});
    EXPECT_EQ(done, Json::parse(R"({"ok": true, "skill": "chart", "version": "1.0.1"})"));
    EXPECT_EQ(test::read_text(skills / "chart/SKILL.md"), "---\nname: chart\nversion: 1.0.1\n---\nBlue.");
    EXPECT_EQ(test::read_text(skills / "chart/setup.md"), "old setup\n");
    EXPECT_EQ(global_types(), std::vector<std::string>{"skill.updated"});
    api.app->skills.reload();
    EXPECT_EQ(api.app->skills.get("chart")->state.status, "installed");
    EXPECT_EQ(api.app->skills.get("chart")->version, "1.0.1");

    // A revision without a version is accepted, and any setup text other than UNCHANGED replaces
    // the file.
    apply({{"skl_md", "---\nname: chart\n---\nB."}, {"setup_md", "new setup"}});
    EXPECT_EQ(test::read_text(skills / "chart/setup.md"), "new setup");
}

TEST_F(SkillUpdates, InstallRunsTheSetupAgentAgainstTheDefaultModel)
{
    // The empty body names no provider, so the stored default is used. The reply confirms the
    // start, while the setup itself goes on in the background.
    Json started = api.call_json("POST", "/api/skills/chart/install", "{}");
    EXPECT_EQ(started, Json::parse(R"({"ok": true, "name": "chart"})"));
    EXPECT_TRUE(test::eventually([&] {
        // The status is read after a reload on each attempt, so the poll can notice when the setup
        // has finished.
        api.app->skills.reload();
        return api.app->skills.get("chart")->state.status == "installed";
    }, 20s));
    EXPECT_GT(model.steps_taken(), 0);
    std::vector<std::string> types;
    EXPECT_TRUE(test::eventually([&] {
        // Reading empties the receiver, so the types are gathered across attempts; searching a
        // single read could lose an event seen earlier.
        for (auto& t : global_types())
            types.push_back(t);
        return std::find(types.begin(), types.end(), "skill.setup.completed") != types.end();
    }));
    EXPECT_EQ(api.call_json("POST", "/api/skills/ghost/install", "{}"),
              Json::parse(R"({"ok": false, "error": "Skill 'ghost' not found"})"));
}

TEST_F(SkillUpdates, SecondInstallWhileTheFirstRunsIsRefused)
{
    // Marking the install as begun directly keeps it open without an agent, so the request cannot
    // arrive after the first install has finished.
    ASSERT_TRUE(api.app->skills.begin_install("chart"));
    EXPECT_EQ(api.call_json("POST", "/api/skills/chart/install", "{}"),
              Json::parse(R"({"ok": false, "error": "Skill 'chart' is already being installed"})"));
}

TEST(SkillReplyBlocks, EndAtTheirMarkerOrAtTheNextBlock)
{
    using api::skill_routes::reply_block;
    EXPECT_EQ(reply_block("a SUMMARY_START  x  SUMMARY_END b", "SUMMARY_START", "SUMMARY_END"), "x");
    // With no end marker and no further block, the text runs to the end of the reply.
    EXPECT_EQ(reply_block("SUMMARY_START x", "SUMMARY_START", "SUMMARY_END"), "x");
    // A missing start marker gives nullopt, which keeps an absent block apart from an empty one.
    EXPECT_EQ(reply_block("nothing", "SUMMARY_START", "SUMMARY_END"), std::nullopt);
    // The start of another kind of block ends this one, even where that block would normally come
    // earlier in a reply.
    EXPECT_EQ(reply_block("SKILL_MD_START a SUMMARY_START b", "SKILL_MD_START", "SKILL_MD_END"), "a");
    // When a block appears twice, the first one counts.
    EXPECT_EQ(reply_block("SETUP_MD_START a SETUP_MD_END SETUP_MD_START b", "SETUP_MD_START", "SETUP_MD_END"), "a");
}

}  // namespace

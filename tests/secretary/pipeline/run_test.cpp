// The learning run over a real application state and the real HTTP API:
// relearning and its refusals, the run's ends (a stop before it begins, an
// analysis that fails) as read by a client of the session's event stream,
// the pipeline tail (a stop on entry or during the generation, a failed and
// a good generation, the skill folder's checkpoint read with Debian's git),
// the start of a run by a connection, and the relearning and improve
// endpoints over a real socket.
#include "secretary/fixtures/chromium.hpp"
#include "secretary/core/state.hpp"
#include "secretary/pipeline/run/pipeline.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/chat_fixture.hpp"
#include "companies/company_store.hpp"
#include "core/async.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/login/connect.hpp"
#include "secretary/pipeline/analysis.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "secretary/pipeline/run/claim.hpp"
#include "secretary/pipeline/run/tail.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pipeline/summaries.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "secretary/send/text.hpp"
#include "skills/skill_manager.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/scripted_server.hpp"
#include "support/git_repo.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline::run {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kDash = "\u2014";

// Debian's git on a skill folder's own repository.
test::GitOutput git(const fs::path& folder, std::vector<std::string> args)
{
    static const test::GitRepo runner(false);
    args.insert(args.begin(), {"-C", folder.string()});
    return runner.run(args);
}

struct Recorded {
    std::string target, type;
    Json data;
};

class LearningRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::chromium::use_for_the_pool(*api.app);
        api.app->events.set_recorder([this](std::string_view target, std::string_view type, const Json& data) {
            if (on_event)
                on_event(type);
            std::lock_guard lock(mu);
            recorded.push_back({std::string(target), std::string(type), data});
        });
    }
    void TearDown() override
    {
        // Runs still going end before the state goes.
        EXPECT_TRUE(
            test::eventually([&] { return !RunClaim::held(*secretary::manager_of(*api.app), "default", "mail"); },
                             std::chrono::seconds(60)));
        loop.run(secretary::manager_of(*api.app)->shutdown_for_reset());
        // A connection's watcher may have opened the app's headless browser
        // again meanwhile (or a failed run left one): none outlives the test.
        EXPECT_TRUE(test::kill_processes_with("--user-data-dir=" + (api.app->data_dir / "secretary").string() + "/"));
    }

    // A connected app that learned something already; its page is nowhere.
    WebApp put_app(const std::string& company = "default", const std::string& status = "connected")
    {
        WebApp app = WebApp::make("mail", "Mail", "http://127.0.0.1:1/", "protected", "user");
        app.status = status;
        app.usage = "work";
        app.kind = "mail";
        app.summary = "Letters";
        app.actions.push_back({.name = "send_message", .title = "Send"});
        app.inputs.push_back({.id = "message.received", .title = "Mail"});
        app.error = "earlier";
        EXPECT_TRUE(secretary::manager_of(*api.app)->save_webapp_for(company, app));
        return *secretary::manager_of(*api.app)->webapp_for(company, "mail");
    }
    WebApp stored(const std::string& company = "default")
    {
        return secretary::manager_of(*api.app)->webapp_for(company, "mail").value_or(WebApp{});
    }

    session::PipelineSession open_session()
    {
        auto made = session::create_pipeline_session(api.state, std::nullopt, "mail", "en");
        EXPECT_TRUE(made);
        return made.value_or(session::PipelineSession{});
    }
    bool in_session_map(const std::string& sid)
    {
        return secretary::state_of(*api.app).pipeline_sessions->with([&](auto& m) { return m.contains(sid); });
    }
    bool idle(const std::string& sid)
    {
        auto s = api.app->sessions().lock()->get_session(sid);
        return s && s->state == models::SessionState::Idle;
    }
    std::vector<Recorded> events_of(const std::string& target)
    {
        std::lock_guard lock(mu);
        std::vector<Recorded> out;
        for (const auto& r : recorded)
            if (r.target == target)
                out.push_back(r);
        return out;
    }
    // Every todo list published into the session, as "content=status" lines.
    std::vector<std::vector<std::string>> todo_lists(const std::string& sid)
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& e : events_of(sid)) {
            if (e.type != "todo.updated")
                continue;
            std::vector<std::string> list;
            for (const auto& t : e.data["todos"])
                list.push_back(t["content"].get<std::string>() + "=" + t["status"].get<std::string>());
            out.push_back(list);
        }
        return out;
    }
    // The texts of the session's finished assistant messages, in order.
    std::vector<std::string> posted(const std::string& sid)
    {
        std::vector<std::string> out;
        for (const auto& m : api.app->sessions().lock()->get_messages(sid))
            if (m.role == "assistant")
                out.push_back(m.content);
        return out;
    }

    // The loop outlives the application: the browsers the application's
    // Secretary keeps were opened on it, and go with the application.
    LoopThread loop;
    test::ChatApi api;
    test::ScopedEnv store{"PELUNOX_STORE_URL", std::string("http://127.0.0.1:1/api/addons")};
    std::function<void(std::string_view)> on_event;
    std::mutex mu;
    std::vector<Recorded> recorded;
};

// --- relearning ---------------------------------------------------------------

TEST_F(LearningRun, RelearningRefusesAndChangesNothing)
{
    put_app("default", "logging_in");
    struct Case {
        const char* name;
        std::string app_id;
        bool hold_claim;
        std::string error;
    };
    const Case cases[] = {
        {"unknown app", "ghost", false, "unknown web app 'ghost'"},
        {"not connected", "mail", false,
         fmt::format("app 'mail' is not connected (status: logging_in) {} connect it first", kDash)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = loop.run(reanalyze(api.state, std::string("default"), c.app_id, std::nullopt, false));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
    // A second run of the app beside one that holds its claim.
    put_app();
    auto claim = RunClaim::take(secretary::manager_of(*api.app), "default", "mail");
    ASSERT_TRUE(claim);
    auto busy = loop.run(reanalyze(api.state, std::nullopt, "mail", std::string("en"), true));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), kRunBusy);

    WebApp kept = stored();
    EXPECT_EQ(kept.actions.size(), 1u);
    EXPECT_EQ(kept.kind, "mail");
    EXPECT_TRUE(secretary::state_of(*api.app).pipeline_sessions->with([](auto& m) { return m.empty(); }));
}

// --- the run's ends -------------------------------------------------------------

TEST_F(LearningRun, AStopBeforeTheRunBeginsEndsItFailedWithoutASearch)
{
    put_app();
    const auto s = open_session();
    api.state.cancel_flags->mark_pending_cancel(s.session_id);
    auto claim = RunClaim::take(secretary::manager_of(*api.app), "default", "mail");
    ASSERT_TRUE(claim);
    spawn_pipeline_with(api.state, "default", "mail", s, "en", true, std::move(*claim));

    ASSERT_TRUE(test::eventually([&] { return !RunClaim::held(*secretary::manager_of(*api.app), "default", "mail"); }));
    EXPECT_EQ(stored().pipeline, "failed");
    EXPECT_EQ(stored().error, "cancelled by user");
    EXPECT_EQ(posted(s.session_id), std::vector<std::string>{Msg("en").cancelled()});
    EXPECT_TRUE(todo_lists(s.session_id).empty());
    EXPECT_TRUE(idle(s.session_id));
    EXPECT_FALSE(in_session_map(s.session_id));
}

TEST_F(LearningRun, AnAppRemovedBeforeItsRunBeginsEndsItSilentlyAndIdle)
{
    put_app();
    const auto s = open_session();
    ASSERT_TRUE(secretary::manager_of(*api.app)->remove_webapp_for("default", "mail"));
    auto claim = RunClaim::take(secretary::manager_of(*api.app), "default", "mail");
    ASSERT_TRUE(claim);
    spawn_pipeline_with(api.state, "default", "mail", s, "en", true, std::move(*claim));

    ASSERT_TRUE(test::eventually([&] { return !RunClaim::held(*secretary::manager_of(*api.app), "default", "mail"); }));
    EXPECT_TRUE(posted(s.session_id).empty());
    EXPECT_TRUE(idle(s.session_id));
    EXPECT_FALSE(in_session_map(s.session_id));
    EXPECT_FALSE(secretary::manager_of(*api.app)->webapp_for("default", "mail"));
}

TEST_F(LearningRun, AFailedAnalysisEndsTheRunFailedOnTheSessionsStream)
{
    put_app();
    const auto s = open_session();
    test::SseClient client(api.port(), "/api/sessions/" + s.session_id + "/events");
    ASSERT_EQ(client.status, 200u);
    ASSERT_EQ(client.next()->event, "__heartbeat");

    auto claim = RunClaim::take(secretary::manager_of(*api.app), "default", "mail");
    ASSERT_TRUE(claim);
    // Without the store: an installed adapter skill is not looked for either.
    spawn_pipeline_with(api.state, "default", "mail", s, "en", false, std::move(*claim));
    ASSERT_TRUE(test::eventually([&] { return !RunClaim::held(*secretary::manager_of(*api.app), "default", "mail"); },
                                 std::chrono::seconds(90)));

    const WebApp after = stored();
    EXPECT_EQ(after.pipeline, "failed");
    EXPECT_THAT(after.error, StartsWith("analysis failed: "));
    const std::string analyze = fmt::format("Analyze Mail {} discover pages & actions", kDash);
    EXPECT_EQ(todo_lists(s.session_id), (std::vector<std::vector<std::string>>{{analyze + "=in_progress"},
                                                                             {analyze + "=cancelled"}}));
    EXPECT_EQ(posted(s.session_id).back(), Msg("en").analysis_failed(after.error.substr(17)));
    EXPECT_TRUE(idle(s.session_id));
    EXPECT_FALSE(in_session_map(s.session_id));

    // The stream shows the same order: the list, the live item with its
    // reasoning, the list again, the failure closing the live item, idle.
    std::vector<std::string> seen;
    while (auto frame = client.next(std::chrono::seconds(5))) {
        if (frame->event == "__heartbeat")
            continue;
        const Json data = Json::parse(frame->data);
        std::string type = frame->event;
        if (type == "todo.updated")
            type += ":" + data["todos"][0]["status"].get<std::string>();
        if (type == "message.part")
            type += ":" + data["part"]["type"].get<std::string>();
        seen.push_back(type);
        if (type == "session.idle")
            break;
    }
    auto at = [&](const std::string& t) { return std::find(seen.begin(), seen.end(), t) - seen.begin(); };
    ASSERT_LT(at("session.idle"), static_cast<long>(seen.size())) << ::testing::PrintToString(seen);
    EXPECT_LT(at("todo.updated:in_progress"), at("message.part:reasoning"));
    EXPECT_LT(at("message.part:reasoning"), at("todo.updated:cancelled"));
    EXPECT_LT(at("todo.updated:cancelled"), at("message.completed"));
    EXPECT_LT(at("message.completed"), at("session.idle"));
}

// --- the tail -------------------------------------------------------------------

class PipelineTail : public LearningRun {
protected:
    // The trained app: nothing to author, not social.
    WebApp trained()
    {
        WebApp app = put_app();
        app.actions.clear();
        app.inputs.clear();
        EXPECT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "mail", [](WebApp& a) {
            a.actions.clear();
            a.inputs.clear();
            a.pipeline = "training";
        }));
        return app;
    }
    std::vector<session::Todo> todos()
    {
        return {session::todo("Analyze Mail", "completed", "high"), session::todo("Learn how to: Send", "pending", "medium"),
                session::todo("Generate skill webapp-mail", "pending", "medium"),
                session::todo("Report skills to the manager", "pending", "medium")};
    }
    fs::path skill_md() { return improve::skill_dir(*api.app, "default", "mail") / "SKILL.md"; }
    std::vector<std::string> last_list(const std::string& sid)
    {
        auto lists = todo_lists(sid);
        return lists.empty() ? std::vector<std::string>{} : lists.back();
    }
    chat::CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(PipelineTail, AStopOnEntryWritesNoSkillAndCancelsEveryOpenTodo)
{
    const WebApp app = trained();
    const auto s = open_session();
    flag->store(true);
    loop.run(run_pipeline_tail(api.state, "mail", app, s, todos(), "en", flag));

    EXPECT_FALSE(fs::exists(skill_md()));
    EXPECT_EQ(stored().pipeline, "failed");
    EXPECT_EQ(stored().error, "cancelled by user");
    EXPECT_EQ(last_list(s.session_id),
              (std::vector<std::string>{"Analyze Mail=completed", "Learn how to: Send=cancelled",
                                        "Generate skill webapp-mail=cancelled",
                                        "Report skills to the manager=cancelled"}));
    EXPECT_TRUE(idle(s.session_id));
}

TEST_F(PipelineTail, AGeneratedSkillMakesTheAppReadyInACheckpointedFolder)
{
    const WebApp app = trained();
    const auto s = open_session();
    loop.run(run_pipeline_tail(api.state, "mail", app, s, todos(), "en", flag));

    ASSERT_TRUE(fs::exists(skill_md()));
    EXPECT_EQ(stored().pipeline, "ready");
    EXPECT_EQ(stored().error, "");
    // The folder's own git history ends in a checkpoint of the generated
    // skill, equal to the folder (read with Debian's git).
    const fs::path folder = skill_md().parent_path();
    const auto latest = git(folder, {"log", "--all", "-1", "--format=%H %s"});
    ASSERT_EQ(latest.status, 0) << latest.err;
    EXPECT_THAT(latest.out, HasSubstr(" train webapp-mail: generate skill"));
    const std::string id = latest.out.substr(0, latest.out.find(' '));
    EXPECT_THAT(git(folder, {"ls-tree", "-r", "--name-only", id}).out, HasSubstr("SKILL.md"));
    std::ifstream written(skill_md(), std::ios::binary);
    const std::string manual((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(git(folder, {"show", id + ":SKILL.md"}).out, manual);

    const auto lists = todo_lists(s.session_id);
    ASSERT_GE(lists.size(), 3u);
    EXPECT_EQ(lists[0][2], "Generate skill webapp-mail=in_progress");
    EXPECT_EQ(lists[1][2], "Generate skill webapp-mail=completed");
    EXPECT_EQ(lists[1][3], "Report skills to the manager=in_progress");
    EXPECT_EQ(lists.back()[3], "Report skills to the manager=completed");
    const auto texts = posted(s.session_id);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], Msg("en").distilling("mail"));
    EXPECT_EQ(texts[1], pipeline_summary(app, "en"));
    // The live item showed the manual being written at its real path.
    bool wrote = false;
    for (const auto& e : events_of(s.session_id))
        if (e.type == "message.part" && e.data["part"].value("name", "") == "write_file")
            wrote = e.data["part"]["input"]["path"] == skill_md().string();
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(idle(s.session_id));
}

TEST_F(PipelineTail, AStopDuringTheGenerationKeepsTheSkillAndSkipsTheTestMessage)
{
    const WebApp app = trained();
    const auto s = open_session();
    on_event = [this](std::string_view type) {
        if (type == "skill.installed")
            flag->store(true);
    };
    loop.run(run_pipeline_tail(api.state, "mail", app, s, todos(), "en", flag));
    on_event = nullptr;

    EXPECT_TRUE(fs::exists(skill_md()));
    EXPECT_EQ(stored().pipeline, "ready");
    EXPECT_EQ(last_list(s.session_id)[3], "Report skills to the manager=cancelled");
    // Only the generation's line and the summary: no verification note.
    EXPECT_EQ(posted(s.session_id).size(), 2u);
}

TEST_F(PipelineTail, AFailedGenerationLeavesTheAppFailed)
{
    const WebApp app = trained();
    const auto s = open_session();
    // A file where the skill's folder belongs.
    const fs::path folder = skill_md().parent_path();
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "in the way";
    loop.run(run_pipeline_tail(api.state, "mail", app, s, todos(), "en", flag));

    EXPECT_EQ(stored().pipeline, "failed");
    EXPECT_THAT(stored().error, StartsWith("skill generation failed: "));
    const auto list = last_list(s.session_id);
    EXPECT_EQ(list[2], "Generate skill webapp-mail=cancelled");
    EXPECT_EQ(list[3], "Report skills to the manager=cancelled");
    EXPECT_EQ(posted(s.session_id).back(), Msg("en").skill_failed(stored().error.substr(25)));
    EXPECT_TRUE(idle(s.session_id));
}

// --- the start by a connection --------------------------------------------------

TEST_F(LearningRun, AConnectionStartsARunUnlessTheAppIsLearnedOrBusy)
{
    struct Case {
        std::string pipeline;
        bool claim_held;
        bool starts;
    };
    const Case cases[] = {{"ready", false, false}, {"training", false, false}, {"failed", true, false},
                          {"failed", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pipeline + (c.claim_held ? " (claim held)" : ""));
        WebApp app = put_app("default", "logging_in");
        ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "mail", [&](WebApp& a) { a.pipeline = c.pipeline; }));
        std::optional<RunClaim> held;
        if (c.claim_held)
            held = RunClaim::take(secretary::manager_of(*api.app), "default", "mail");
        auto session = loop.run(login::finish_connect(std::string("en"), api.state, "default", app));
        EXPECT_EQ(session.has_value(), c.starts);
        EXPECT_EQ(stored().status, "connected");
        if (!c.starts) {
            EXPECT_EQ(stored().pipeline, c.pipeline);
            continue;
        }
        EXPECT_NE(stored().pipeline, "ready");
        EXPECT_TRUE(api.app->sessions().lock()->get_session(session->session_id));
        ASSERT_TRUE(
            test::eventually([&] { return !RunClaim::held(*secretary::manager_of(*api.app), "default", "mail"); },
                             std::chrono::seconds(90)));
        EXPECT_EQ(stored().pipeline, "failed");
        EXPECT_FALSE(in_session_map(session->session_id));
    }
}

// --- a whole learning run on chromium ------------------------------------------

// A social messenger served on 127.0.0.1, learned from its connection: the
// scripted model answers the analysis, the page driver's training steps and
// the authoring requests (whose adapters it leaves unwritten). `stop_at`
// ("analysis", "training") stops the run from its session while the model
// answers that step; "wiring" stops it when the wiring publishes its first
// todo list.
class MessengerRun : public LearningRun {
protected:
    void SetUp() override
    {
        LearningRun::SetUp();
        if (!test::chromium::installed())
            GTEST_SKIP() << "chromium is not installed";
        test::messenger::serve(site);
        send::install(api.app);  // as the application does at its start
        auto store = api.app->providers().lock();
        auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
        ASSERT_TRUE(p);
        ASSERT_TRUE(store->add_model(p->id, "m1", "M1"));
    }

    // Connects the app and waits for its run to end; the session's id.
    std::string learn(const std::string& stop_at = "")
    {
        const std::string analysis =
            R"({"done":true,"explore":"","analysis":{"kind":"messenger","summary":"Chats with people",)"
            R"("inputs":[{"id":"chats","title":"Chats"}],)"
            R"("actions":[{"name":"send_message","title":"Send","goal":"Send {text} to {to}",)"
            R"("args":[{"name":"to","required":true},{"name":"text","required":true}]}]}})";
        model.on_request([this, analysis, stop_at](const test::Received& r) {
            const Json body = Json::parse(r.body);
            const std::string system = body["messages"][0].value("content", "");
            const bool analysing = system == analysis_system();
            const bool authoring = system.starts_with("You author");
            if ((stop_at == "analysis" && analysing) || (stop_at == "training" && !analysing && !authoring))
                stop_runs();
            if (analysing)
                return test::plain_answer(analysis);
            if (authoring)
                return test::plain_answer("{}");  // no usable adapter: the generation goes on without it
            return test::plain_answer(
                R"({"action": "done", "note": "1. open the chat\n2. type the text\n3. press Enter"})");
        });
        secretary::SecretaryConfig config = secretary::manager_of(*api.app)->load_for("default");
        config.enabled = true;
        config.user_mobile = "09121234567";
        EXPECT_TRUE(secretary::manager_of(*api.app)->save_for("default", config));
        WebApp app = WebApp::make("mail", "Chat", test::messenger::page_url(site, "rows=3"), "protected", "user");
        app.status = "logging_in";
        app.usage = "social";
        EXPECT_TRUE(secretary::manager_of(*api.app)->save_webapp_for("default", app));

        on_event = [&](std::string_view type) {
            if (type != "todo.updated")
                return;
            const std::string now = stored().pipeline;
            {
                std::lock_guard lock(states_mu);
                states.push_back(now);
            }
            if (stop_at == "wiring" && now == "wiring")
                stop_runs();
        };
        auto session = loop.run(login::finish_connect(std::string("en"), api.state, "default", app));
        EXPECT_TRUE(session);
        EXPECT_TRUE(
            test::eventually([&] { return !RunClaim::held(*secretary::manager_of(*api.app), "default", "mail"); },
                             std::chrono::seconds(240)));
        on_event = nullptr;
        return session ? session->session_id : std::string();
    }

    // The user's stop, on every running pipeline session.
    void stop_runs()
    {
        secretary::state_of(*api.app).pipeline_sessions->with([&](auto& m) {
            for (const auto& [sid, scope] : m)
                api.state.cancel_flags->cancel(sid);
        });
    }

    test::ScriptedServer site, model;
    // The app's state at every published todo list.
    std::mutex states_mu;
    std::vector<std::string> states;
};

TEST_F(MessengerRun, ConnectingAMessengerLearnsItToReady)
{
    const std::string sid = learn();

    const WebApp after = stored();
    EXPECT_EQ(after.pipeline, "ready") << after.error;
    EXPECT_EQ(after.kind, "messenger");
    ASSERT_EQ(after.actions.size() >= 1, true);
    EXPECT_EQ(after.actions[0].name, "send_message");
    EXPECT_THAT(after.actions[0].recipe, HasSubstr("open the chat"));
    // Nobody proved to be the manager: pairing stands in, no peer is bound.
    EXPECT_EQ(after.manager_peer, "");
    EXPECT_FALSE(after.pairing_code.empty());
    EXPECT_TRUE(fs::exists(improve::skill_dir(*api.app, "default", "mail") / "SKILL.md"));
    EXPECT_FALSE(git(improve::skill_dir(*api.app, "default", "mail"), {"log", "--all", "--format=%s"}).out.empty());

    const auto lists = todo_lists(sid);
    ASSERT_GE(lists.size(), 3u);
    const std::string analyze = fmt::format("Analyze Chat {} discover pages & actions", kDash);
    EXPECT_EQ(lists[0], std::vector<std::string>{analyze + "=in_progress"});
    const std::vector<std::string> built = {
        analyze + "=completed",
        "Learn how to: Send=pending",
        "Learn to monitor: Chats=pending",
        fmt::format("Find the manager on Chat {} search 09121234567=pending", kDash),
        "Set up the manager's confirmed chat & interfaces on Chat=pending",
        "Generate skill webapp-mail=pending",
        fmt::format("Report skills to the manager {} verify Chat=pending", kDash)};
    EXPECT_EQ(lists[1], built);
    const auto& last = lists.back();
    ASSERT_EQ(last.size(), built.size());
    EXPECT_EQ(last[5], "Generate skill webapp-mail=completed");
    EXPECT_EQ(last[6], fmt::format("Report skills to the manager {} verify Chat=completed", kDash))
        << ::testing::PrintToString(posted(sid));
    // The states in order: the analysis, training, wiring, then ready.
    std::vector<std::string> order;
    for (const auto& st : states)
        if (order.empty() || order.back() != st)
            order.push_back(st);
    EXPECT_EQ(order, (std::vector<std::string>{"analyzing", "training", "wiring", "ready"}))
        << ::testing::PrintToString(states);
    EXPECT_TRUE(idle(sid));
    EXPECT_FALSE(in_session_map(sid));
}

TEST_F(MessengerRun, AStopDuringTheAnalysisEndsTheRunWithItsFirstTodoCancelled)
{
    const std::string sid = learn("analysis");
    EXPECT_EQ(stored().pipeline, "failed");
    EXPECT_EQ(stored().error, "cancelled by user");
    EXPECT_EQ(todo_lists(sid).back(),
              std::vector<std::string>{fmt::format("Analyze Chat {} discover pages & actions=cancelled", kDash)});
    EXPECT_EQ(posted(sid).back(), Msg("en").cancelled());
    EXPECT_FALSE(fs::exists(improve::skill_dir(*api.app, "default", "mail") / "SKILL.md"));
    EXPECT_TRUE(idle(sid));
}

TEST_F(MessengerRun, AStopDuringTrainingCancelsEveryOpenTodoAndWritesNoSkill)
{
    const std::string sid = learn("training");
    EXPECT_EQ(stored().pipeline, "failed");
    EXPECT_EQ(stored().error, "cancelled by user");
    const auto last = todo_lists(sid).back();
    ASSERT_EQ(last.size(), 7u);
    EXPECT_THAT(last[0], ::testing::EndsWith("=completed"));
    for (std::size_t i = 3; i < last.size(); ++i)
        EXPECT_THAT(last[i], ::testing::EndsWith("=cancelled"));
    EXPECT_EQ(std::count(states.begin(), states.end(), "wiring"), 0);
    EXPECT_FALSE(fs::exists(improve::skill_dir(*api.app, "default", "mail") / "SKILL.md"));
    EXPECT_TRUE(idle(sid));
}

TEST_F(MessengerRun, AStopDuringManagerWiringLetsTheWiringFinishAndWritesNoSkill)
{
    const std::string sid = learn("wiring");
    const WebApp after = stored();
    EXPECT_EQ(after.pipeline, "failed");
    EXPECT_EQ(after.error, "cancelled by user");
    // Wiring does not watch the flag: it ends and its work is kept (the
    // manager contract, the pairing that stands in for the unfound boss).
    EXPECT_TRUE(std::ranges::any_of(after.inputs, [](const WebAppInput& in) { return in.id == "manager.chat"; }));
    EXPECT_TRUE(
        std::ranges::any_of(after.actions, [](const WebAppAction& a) { return a.name == "message_manager"; }));
    EXPECT_FALSE(after.pairing_code.empty());
    // The tail sees the stop on entry: only its own two items are left open.
    EXPECT_EQ(todo_lists(sid).back(),
              (std::vector<std::string>{
                  fmt::format("Analyze Chat {} discover pages & actions=completed", kDash),
                  "Learn how to: Send=completed", "Learn to monitor: Chats=completed",
                  fmt::format("Find the manager on Chat {} search 09121234567=cancelled", kDash),
                  "Set up the manager's confirmed chat & interfaces on Chat=completed",
                  "Generate skill webapp-mail=cancelled",
                  fmt::format("Report skills to the manager {} verify Chat=cancelled", kDash)}));
    EXPECT_EQ(posted(sid).back(), Msg("en").cancelled());
    EXPECT_NE(std::ranges::find(states, "wiring"), states.end());
    EXPECT_EQ(std::ranges::find(states, "ready"), states.end());
    EXPECT_FALSE(fs::exists(improve::skill_dir(*api.app, "default", "mail") / "SKILL.md"));
    EXPECT_TRUE(idle(sid));
    EXPECT_FALSE(in_session_map(sid));
}

// --- the endpoints --------------------------------------------------------------

TEST_F(LearningRun, RelearningAndImproveEndpoints)
{
    const std::string acme = api.app->companies().lock()->create("Acme")->id;
    WebApp theirs = WebApp::make("crm", "CRM", "http://127.0.0.1:1/", "protected", "user");
    theirs.status = "connected";
    ASSERT_TRUE(secretary::manager_of(*api.app)->save_webapp_for(acme, theirs));
    put_app("default", "logging_in");

    struct Case {
        const char* name;
        std::string target, body;
        unsigned status;
        std::string error;
    };
    const std::string not_connected =
        fmt::format("app 'mail' is not connected (status: logging_in) {} connect it first", kDash);
    const Case refusals[] = {
        {"another company's app", "/api/secretary/apps/crm/reanalyze", "", 404, ""},
        {"another company's app (improve)", "/api/secretary/apps/crm/improve", R"({"feature": "x"})", 404, ""},
        {"not connected", "/api/secretary/apps/mail/reanalyze", R"({"force": true})", 400, not_connected},
        {"not connected (improve)", "/api/secretary/apps/mail/improve", R"({"feature": "send files"})", 400,
         not_connected},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        auto r = api.call("POST", c.target, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (!c.error.empty()) {
            EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", c.error}}));
        }
    }

    put_app();
    {
        SCOPED_TRACE("blank feature, and a run in progress");
        auto blank = api.call("POST", "/api/secretary/apps/mail/improve", R"({"feature": "   "})");
        EXPECT_EQ(blank.status, 400u);
        EXPECT_EQ(Json::parse(blank.body)["error"], "improve requires a feature description");
        auto claim = RunClaim::take(secretary::manager_of(*api.app), "default", "mail");
        auto busy = api.call("POST", "/api/secretary/apps/mail/reanalyze");
        EXPECT_EQ(busy.status, 400u);
        EXPECT_EQ(Json::parse(busy.body)["error"], kRunBusy);
    }

    // The whole app asked for: a forced relearning.
    auto r = api.call("POST", "/api/secretary/apps/mail/improve",
                      R"({"feature": "Please relearn ALL FEATURES of it", "language": "en"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    const Json answer = Json::parse(r.body);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["status"], "analyzing");
    ASSERT_TRUE(answer["session_id"].is_string());
    EXPECT_TRUE(answer["workspace_id"].is_string());
    EXPECT_TRUE(stored().actions.empty());
    EXPECT_TRUE(stored().inputs.empty());
    EXPECT_EQ(stored().kind, "");
    ASSERT_TRUE(test::eventually([&] { return !RunClaim::held(*secretary::manager_of(*api.app), "default", "mail"); },
                                 std::chrono::seconds(90)));
    EXPECT_EQ(stored().pipeline, "failed");

    // Relearning without a body: the run may reuse a published skill (the
    // store here answers nothing) and learns anew.
    auto again = api.call("POST", "/api/secretary/apps/mail/reanalyze");
    ASSERT_EQ(again.status, 200u) << again.body;
    EXPECT_EQ(Json::parse(again.body)["status"], "analyzing");
}

}  // namespace
}  // namespace pelunox::secretary::pipeline::run

// The improvement run end to end: a connected app served on 127.0.0.1
// (fixtures/pipeline/improve/app.html) in Debian's headless chromium, the
// scripted model provider answering the exploration and the plan, and the
// run's session, the app's record and its skill folder afterwards (the
// folder read back with Debian's git where it must be unchanged).
#include "secretary/fixtures/chromium.hpp"
#include "secretary/core/state.hpp"
#include "secretary/pipeline/improve/run.hpp"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/chat_fixture.hpp"
#include "core/async.hpp"
#include "models/session.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/pipeline/folder_view.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "secretary/pipeline/manifest.hpp"
#include "secretary/pipeline/run/claim.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/provider_store.hpp"
#include "support/eventually.hpp"
#include "support/openai_payloads.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::secretary::improve {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAdapterBody = "const b = document.querySelector('[aria-label=\"Record voice note\"]');\n"
                                 "return b ? {ok: true} : {ok: false, error: 'no recorder'};";

class ImproveRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::chromium::installed())
            GTEST_SKIP() << "chromium is not installed";
        test::chromium::use_for_the_pool(*api.app);
        auto store = api.app->providers().lock();
        auto p = store->create_provider("scripted", llm.url("/v1"), "sk-test");
        ASSERT_TRUE(p);
        ASSERT_TRUE(store->add_model(p->id, "author-model", "Author"));

        const std::string page = test::read_text(fs::path(IMPROVE_FIXTURE_DIR) / "app.html");
        site.on_request([page](const test::Received& r) {
            if (r.target.starts_with("/app.html"))
                return test::Reply::text(200, page, "text/html; charset=utf-8");
            return test::Reply::text(404, "not here");
        });
        WebApp app = WebApp::make("chat", "Chat", site.url("/app.html"), "protected", "user");
        app.status = "connected";
        app.pipeline = "ready";
        ASSERT_TRUE(secretary::manager_of(*api.app)->save_webapp_for("default", app));
        folder = skill_dir(*api.app, "default", "chat");
        test::write_text(folder / "SKILL.md", "---\nname: webapp-chat\ndescription: Chat\n---\n\n# Chat\n");
        Json doc = adapter_skeleton(app);
        doc["interfaces"]["read"] = {{"title", "Read"}, {"args", Json::array()}, {"verify", "r"}};
        test::write_text(folder / "adapter.json", to_pretty_json(doc));
        auto committed = checkpoint_skill_dir(folder, "learned");
        ASSERT_TRUE(committed);
        checkpoint = *committed;
    }
    void TearDown() override
    {
        if (!IsSkipped())
            loop.run(secretary::manager_of(*api.app)->shutdown_for_reset());
    }

    void set_state(const std::string& pipeline, const std::string& error)
    {
        ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "chat", [&](WebApp& a) {
            a.pipeline = pipeline;
            a.error = error;
        }));
    }
    WebApp stored() { return *secretary::manager_of(*api.app)->webapp_for("default", "chat"); }

    Result<Json> improve_now(const std::string& feature)
    {
        auto no_relearning = [](std::string, std::string, std::optional<std::string>) -> asio::awaitable<Result<Json>> {
            co_return fail("no relearning in this test");
        };
        return loop.run(improve(api.state, "default", "chat", feature, "en", no_relearning));
    }
    // Waits until the run has ended: its claim released, its session idle.
    void wait_for_end(const std::string& sid)
    {
        ASSERT_TRUE(test::eventually(
            [&] {
                auto s = api.app->sessions().lock()->get_session(sid);
                return !pipeline::run::RunClaim::held(*secretary::manager_of(*api.app), "default", "chat") && s &&
                       s->state == models::SessionState::Idle;
            },
            120s));
    }
    std::vector<std::string> assistant_texts(const std::string& sid)
    {
        std::vector<std::string> out;
        for (const auto& m : api.app->sessions().lock()->get_messages(sid))
            if (m.role == "assistant")
                out.push_back(m.content);
        return out;
    }
    std::vector<std::string> todo_states(const std::string& sid)
    {
        std::vector<std::string> out;
        for (const auto& t : api.app->sessions().lock()->get_todos(sid))
            out.push_back(t.status);
        return out;
    }
    std::string user_text(std::size_t i) { return Json::parse(llm.requests().at(i).body)["messages"][1]["content"]; }
    std::string system_text(std::size_t i)
    {
        return Json::parse(llm.requests().at(i).body)["messages"][0]["content"];
    }
    void answer(const Json& value) { llm.push(test::plain_answer(value.dump())); }
    bool in_pipeline_map(const std::string& sid)
    {
        return secretary::state_of(*api.app).pipeline_sessions->with([&](auto& m) { return m.contains(sid); });
    }

    test::ChatApi api;
    LoopThread loop;
    test::ScriptedServer llm;
    test::ScriptedServer site;
    fs::path folder;
    std::string checkpoint;
};

TEST_F(ImproveRun, AValidPlanIsRegisteredAndASecondRunIsRefused)
{
    answer({{"done", false}, {"explore", "2"}});
    answer({{"done", true}, {"explore", ""}});
    answer({{"name", "voice_note"},
            {"title", "Send a voice note"},
            {"args", Json::array()},
            {"verify", "the note shows in the chat"},
            {"adapter_js", kAdapterBody}});

    auto started = improve_now("send a voice note");
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ((*started)["status"], "improving");
    const std::string sid = (*started)["session_id"];
    EXPECT_TRUE((*started)["workspace_id"].is_string());
    // The first run holds the app from the request on.
    auto second = improve_now("read the orders");
    ASSERT_FALSE(second);
    const std::string refusal = second.error().to_string();
    EXPECT_TRUE(refusal == pipeline::run::kRunBusy || refusal == "app 'chat' is already being analyzed or trained")
        << refusal;

    wait_for_end(sid);
    EXPECT_EQ(stored().pipeline, "ready");
    EXPECT_EQ(stored().error, "");
    EXPECT_EQ(todo_states(sid), (std::vector<std::string>{"completed", "completed", "completed"}));
    EXPECT_EQ(assistant_texts(sid),
              (std::vector<std::string>{
                  "Investigating **Chat** to learn “send a voice note” — looking at the relevant pages…",
                  "Authored adapter code for **Send a voice note** (`voice_note`) — registering it in the app skill…",
                  "Added **Send a voice note** (`voice_note`) in the app's skill — it's ready to use. If it "
                  "misbehaves, reply here and I'll refine it."}));
    EXPECT_FALSE(in_pipeline_map(sid));

    // Two exploration turns (the second sees the click), then the authoring.
    ASSERT_EQ(llm.request_count(), 3u);
    EXPECT_TRUE(system_text(0).starts_with("You investigate a web app so the Secretary can learn ONE specific\n"));
    EXPECT_NE(user_text(0).find("Explored so far:\n(none yet — this is the home page)"), std::string::npos);
    EXPECT_NE(user_text(0).find("Page title: Fixture Chat\nVisible sections/nav: Chats, Voice notes"),
              std::string::npos);
    EXPECT_NE(user_text(1).find("Explored so far:\nclicked [2] -> "), std::string::npos);
    EXPECT_TRUE(system_text(2).starts_with("You author a webapp adapter for the Secretary."));
    // The template's line breaks are written as escapes, as the answer must.
    EXPECT_TRUE(system_text(2).ends_with(std::string(pipeline::manifest_section("authoring"))));
    EXPECT_NE(system_text(2).find(R"("skill_md": "### name\n\nshort manual section)"), std::string::npos);
    EXPECT_NE(user_text(2).find("Navigation taken:\nclicked [2] -> "), std::string::npos);
    EXPECT_NE(user_text(2).find("Record voice note"), std::string::npos) << user_text(2);
    EXPECT_NE(user_text(2).find("\"read\""), std::string::npos);

    // The skill and the app's record hold the new interface.
    const Json doc = Json::parse(test::read_text(folder / "adapter.json"));
    EXPECT_EQ(doc["interfaces"]["voice_note"]["adapter"], "adapters/actions/voice_note.js");
    EXPECT_EQ(test::read_text(folder / "adapters/actions/voice_note.js"), kAdapterBody);
    EXPECT_NE(test::read_text(folder / "SKILL.md").find("### voice_note\n\nSend a voice note"), std::string::npos);
    bool action = false;
    for (const auto& a : stored().actions)
        action = action || a.name == "voice_note";
    EXPECT_TRUE(action);
}

// A run that fails gives the app back the learning state and error it had,
// and leaves the skill folder byte for byte as it was.
TEST_F(ImproveRun, AFailedRunLeavesTheAppAndItsFolderAsTheyWere)
{
    struct Case {
        const char* what;
        Json plan;
        std::vector<std::string> todos;
        std::string failure;
    } cases[] = {
        {"a script the adapter refuses",
         {{"name", "voice_note"}, {"adapter_js", std::string(70000, 'x')}, {"input", {{"id", "voice_inbox"}}}},
         // The plan's todo turns "completed" only once the skill is written.
         {"completed", "in_progress", "cancelled"},
         "Could not improve the skill — could not register the adapter: adapter.json: interface 'voice_note' adapter "
         "'adapters/actions/voice_note.js' exceeds 64 KB"},
        {"a name that is no file name",
         {{"name", "Send_Message"}, {"adapter_js", kAdapterBody}},
         {"completed", "cancelled", "pending"},
         "Could not improve the skill — adapter authoring failed: interface name 'Send_Message' must be snake_case"},
    };
    const fs::path index = api.dir.path / "scratch-index";
    const std::string clean = test::git_view(folder, index, checkpoint);
    const auto files = test::files_of(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_state("failed", "the analysis timed out");
        const std::size_t asked = llm.request_count();
        answer({{"done", true}, {"explore", ""}});
        answer(c.plan);
        auto started = improve_now("send a voice note");
        ASSERT_TRUE(started) << started.error().to_string();
        const std::string sid = (*started)["session_id"];
        wait_for_end(sid);

        EXPECT_EQ(stored().pipeline, "failed");
        EXPECT_EQ(stored().error, "the analysis timed out");
        EXPECT_TRUE(stored().inputs.empty());
        EXPECT_EQ(todo_states(sid), c.todos);
        ASSERT_FALSE(assistant_texts(sid).empty());
        EXPECT_EQ(assistant_texts(sid).back(), c.failure);
        EXPECT_NE(user_text(asked + 1).find("Navigation taken:\n(home page only)"), std::string::npos);
        EXPECT_EQ(test::git_view(folder, index, checkpoint), clean);
        EXPECT_EQ(test::files_of(folder), files);
        EXPECT_FALSE(in_pipeline_map(sid));
    }
}

TEST_F(ImproveRun, ACancelDuringTheExplorationStopsBeforeTheNextTurn)
{
    // A stop would store "cancelled by user" on a failed app: the app keeps
    // its own error instead.
    set_state("failed", "the analysis timed out");
    // The model answers the first turn with a click; the user stops the run
    // meanwhile.
    llm.on_request([this](const test::Received&) {
        std::vector<std::string> running;
        secretary::state_of(*api.app).pipeline_sessions->with([&](auto& m) {
            for (const auto& [sid, scope] : m)
                running.push_back(sid);
        });
        for (const auto& sid : running)
            api.state.cancel_flags->cancel(sid);
        return test::plain_answer(R"({"done": false, "explore": "2"})");
    });
    auto started = improve_now("send a voice note");
    ASSERT_TRUE(started) << started.error().to_string();
    const std::string sid = (*started)["session_id"];
    wait_for_end(sid);

    EXPECT_EQ(llm.request_count(), 1u);
    EXPECT_EQ(todo_states(sid), (std::vector<std::string>{"cancelled", "cancelled", "cancelled"}));
    EXPECT_EQ(assistant_texts(sid).back(), "Stopped — cancelled at your request. You can start it again any time.");
    EXPECT_EQ(stored().pipeline, "failed");
    EXPECT_EQ(stored().error, "the analysis timed out");
    const fs::path index = api.dir.path / "scratch-index";
    EXPECT_EQ(test::git_view(folder, index, checkpoint),
              "status:\nA  .gitignore\nA  SKILL.md\nA  adapter.json\ndiff:\n");
}

TEST_F(ImproveRun, TheChecksOfTheRequest)
{
    struct Case {
        const char* what;
        std::string status, pipeline, feature;
        std::string error;
    } cases[] = {
        {"not signed in", "awaiting_code", "ready", "x",
         "app 'chat' is not connected (status: awaiting_code) — connect it first"},
        {"blank feature before busy", "connected", "training", "   ", "improve requires a feature description"},
        {"learning", "connected", "analyzing", "x", "app 'chat' is already being analyzed or trained"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "chat", [&](WebApp& a) {
            a.status = c.status;
            a.pipeline = c.pipeline;
        }));
        auto r = improve_now(c.feature);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    auto unknown = loop.run(improve(api.state, "default", "nope", "x", std::nullopt, {}));
    EXPECT_EQ(unknown.error().to_string(), "unknown web app 'nope'");

    // A request for the whole app (capitals included) becomes the forced
    // relearning, whose answer comes back unchanged.
    ASSERT_TRUE(secretary::manager_of(*api.app)->update_webapp("default", "chat", [&](WebApp& a) {
        a.status = "connected";
        a.pipeline = "ready";
    }));
    std::vector<std::string> asked;
    auto relearn = [&](std::string company, std::string app_id,
                       std::optional<std::string> lang) -> asio::awaitable<Result<Json>> {
        asked.push_back(company + "/" + app_id + "/" + lang.value_or("-"));
        co_return Json{{"status", "analyzing"}, {"session_id", nullptr}, {"workspace_id", nullptr}};
    };
    auto whole = loop.run(improve(api.state, " default ", "chat", "Learn ALL FEATURES please", "fa", relearn));
    ASSERT_TRUE(whole) << whole.error().to_string();
    EXPECT_EQ((*whole)["status"], "analyzing");
    EXPECT_EQ(asked, (std::vector<std::string>{"default/chat/fa"}));
    EXPECT_EQ(llm.request_count(), 0u);
}

// An app removed between the request and the start of its run: nothing
// changes, but the session the request opened ends idle and leaves the map.
TEST_F(ImproveRun, AnAppRemovedBeforeTheRunBeginsEndsItsSession)
{
    auto session = pipeline::session::create_pipeline_session(api.state, "default", "chat", "en");
    ASSERT_TRUE(session);
    auto claim = pipeline::run::RunClaim::take(secretary::manager_of(*api.app), "default", "chat");
    ASSERT_TRUE(claim);
    ASSERT_TRUE(secretary::manager_of(*api.app)->remove_webapp_for("default", "chat"));
    loop.run(run_improve(api.state, "default", "chat", "send a voice note", pipeline::Msg("en"), session,
                         std::move(*claim)));
    const auto stored_session = api.app->sessions().lock()->get_session(session->session_id);
    ASSERT_TRUE(stored_session);
    EXPECT_EQ(stored_session->state, models::SessionState::Idle);
    EXPECT_EQ(assistant_texts(session->session_id),
              (std::vector<std::string>{"Could not improve the skill — unknown web app 'chat'"}));
    EXPECT_FALSE(in_pipeline_map(session->session_id));
    EXPECT_FALSE(pipeline::run::RunClaim::held(*secretary::manager_of(*api.app), "default", "chat"));
    EXPECT_EQ(llm.request_count(), 0u);
}

TEST(AppWideRequest, PhrasesOfTheWholeApp)
{
    for (const char* yes : {"learn all features", "ALL THE CAPABILITIES", "the Whole App please", "analyse and train",
                            "همهٔ قابلیت‌ها را یاد بگیر", "ورودی\u200cها و تعامل", "ورودی ها و تعامل", "学习所有功能"})
        EXPECT_TRUE(is_app_wide_request(yes)) << yes;
    for (const char* no : {"all feature", "send a voice note", "wholeapp", "全部"})
        EXPECT_FALSE(is_app_wide_request(no)) << no;
}

}  // namespace
}  // namespace pelunox::secretary::improve

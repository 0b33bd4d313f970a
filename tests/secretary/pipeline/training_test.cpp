// Training an app's actions on Debian's headless chromium with the fixture
// messenger served on 127.0.0.1, the scripted provider answering as the
// page driver's model: learned recipes with the calls the page made, a
// failed action, an action covered by the app's adapter skill, the abort
// between actions, a missing browser, and a record changed by another
// writer while training runs.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "chat/runtime.hpp"
#include "core/async.hpp"
#include "secretary/core/state.hpp"
#include "secretary/fixtures/chromium.hpp"
#include "secretary/fixtures/messenger/messenger_fixture.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/pipeline/session/messages.hpp"
#include "secretary/pipeline/session/session.hpp"
#include "secretary/pipeline/training.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/provider_store.hpp"
#include "stores/session_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline {
namespace {

namespace fs = std::filesystem;
using models::Todo;


WebAppAction action(std::string name, std::string title)
{
    WebAppAction a;
    a.name = std::move(name);
    a.title = std::move(title);
    a.description = "as a person does it";
    a.source = "analysis";
    return a;
}

WebAppInput input(std::string id, std::string title)
{
    WebAppInput i;
    i.id = std::move(id);
    i.title = std::move(title);
    i.source = "analysis";
    return i;
}

// A catalogue text rendered with kHole for its one unknown part (an error
// text); whether `text` is that message with something in the hole.
constexpr std::string_view kHole = "\x01";
bool fills(std::string_view text, std::string_view rendered)
{
    const size_t hole = rendered.find(kHole);
    if (hole == std::string_view::npos)
        return text == rendered;
    const std::string_view head = rendered.substr(0, hole), tail = rendered.substr(hole + 1);
    return text.size() > head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail);
}

std::vector<std::string> statuses(const std::vector<Todo>& todos)
{
    std::vector<std::string> out;
    for (const auto& t : todos)
        out.push_back(t.status);
    return out;
}

// The run's list for the app: the analysis, one item per action and input,
// and an item of a later step that training must leave alone.
std::vector<Todo> run_todos(const WebApp& app)
{
    std::vector<Todo> todos{session::todo("Analyze", "completed", "high")};
    for (const auto& a : app.actions)
        todos.push_back(session::todo("Learn " + a.title, "pending", "high"));
    for (const auto& i : app.inputs)
        todos.push_back(session::todo("Monitor " + i.title, "pending", "medium"));
    todos.push_back(session::todo("Write the skill", "pending", "high"));
    return todos;
}

class Training : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        secretary::manager_of(*state)->set_browser_launch_options(test::chromium::launch_options());
        runtime = chat::ChatRuntime::create(state, loop.executor());
        {
            auto store = state->providers().lock();
            auto p = store->create_provider("scripted", model.url("/v1"), "sk-test");
            ASSERT_TRUE(p);
            ASSERT_TRUE(store->add_model(p->id, "m1", "M1"));
        }
        test::messenger::serve(site);
    }
    void TearDown() override
    {
        if (state && secretary::manager_of(*state))
            loop.run(secretary::manager_of(*state)->shutdown_for_reset());
    }
    static bool have_chromium() { return test::chromium::installed(); }

    // The connected app on the fixture page, its chat with 5501 open; the
    // page posts its texts to /api/send with a token in the query string.
    WebApp put_app(std::vector<WebAppAction> actions, std::vector<WebAppInput> inputs)
    {
        WebApp app = WebApp::make("chat", "Chat",
                                  test::messenger::page_url(site, "rows=3&open=5501&send_path=%2Fapi%2Fsend%3Ftoken%3Ds3cret"),
                                  "protected", "user");
        app.status = "connected";
        app.pipeline = "training";
        app.actions = std::move(actions);
        app.inputs = std::move(inputs);
        EXPECT_TRUE(secretary::manager_of(*state)->save_webapp_for("", app));
        return *secretary::manager_of(*state)->webapp_for("", "chat");
    }
    std::optional<std::string> open_session()
    {
        auto made = session::create_pipeline_session(runtime, std::nullopt, "chat", "en");
        EXPECT_TRUE(made);
        return made ? std::optional(made->session_id) : std::nullopt;
    }
    // The model's answers by request number; the last one repeats. `seen`
    // runs on every request with its number, before the answer goes out.
    void answers(std::vector<test::Reply> replies, std::function<void(size_t)> seen = [](size_t) {})
    {
        auto shared = std::make_shared<std::vector<test::Reply>>(std::move(replies));
        auto next = std::make_shared<std::atomic<size_t>>(0);
        model.on_request([shared, next, seen](const test::Received&) {
            const size_t i = (*next)++;
            seen(i);
            return i < shared->size() ? (*shared)[i] : shared->back();
        });
    }
    Trained train_app(const WebApp& app, std::vector<Todo> todos, std::optional<std::string> session_id,
                      chat::CancelFlag abort = std::make_shared<std::atomic<bool>>(false), std::string lang = "en")
    {
        return loop.run(train(std::move(todos), runtime, app, std::move(lang), abort, std::move(session_id)));
    }
    std::vector<std::string> posted(const std::string& sid)
    {
        std::vector<std::string> out;
        for (const auto& m : state->sessions().lock()->get_messages(sid))
            if (m.role == "assistant")
                out.push_back(m.content);
        return out;
    }
    std::vector<Json> tool_parts(const std::string& sid)
    {
        std::vector<Json> out;
        for (const auto& m : state->sessions().lock()->get_messages(sid))
            for (const auto& p : m.parts)
                if (p.value("type", "") == "tool")
                    out.push_back(p);
        return out;
    }
    WebApp stored() { return *secretary::manager_of(*state)->webapp_for("", "chat"); }

    LoopThread loop;
    test::TempDir dir;
    test::ScriptedServer site;
    test::ScriptedServer model;
    std::shared_ptr<app::AppState> state;
    chat::ChatRuntime runtime;
    const Msg msg{"en"};
};

TEST_F(Training, LearnsRecipesWithTheCallsSeenFailsAloneAndSkipsWhatTheSkillCovers)
{
    if (!have_chromium())
        GTEST_SKIP() << "chromium is not installed";
    const WebApp app = put_app({action("send_message", "Send a message"), action("reply", "Reply to a chat"),
                                action("archive", "")},
                               {input("message.received", "Chats"), input("group.message", "")});
    test::messenger::install_skill(*state, "default", "chat");  // its adapter sends messages
    const auto sid = open_session();

    // While "reply" is driven the sign-in state and a pairing code change,
    // and a send learns the call of "archive": training must keep all three.
    const Json learned_call = {{"method", "POST"}, {"url_template", "/api/archive"}};
    answers({test::plain_answer(R"({"action": "type", "target": "#compose", "text": "hello"})"),
             test::plain_answer(R"({"action": "press", "key": "Enter"})"),
             test::plain_answer(R"({"action": "done", "note": "1. click the chat row\n2. fill #compose\n3. press Enter"})"),
             test::Reply::json(400, R"({"error": {"message": "no such model"}})")},
            [&](size_t i) {
                if (i != 1)
                    return;
                ASSERT_TRUE(secretary::manager_of(*state)->update_webapp("", "chat", [&](WebApp& w) {
                    w.status = "disconnected";
                    w.pairing_code = "482913";
                    w.actions[2].network = learned_call;
                }));
            });

    const auto [trained, todos] = train_app(app, run_todos(app), sid);

    // send_message needed no driving: three requests for "reply", one for "archive".
    ASSERT_EQ(model.request_count(), 4u);
    const std::string goal = model.requests().at(0).body;
    EXPECT_NE(goal.find("TRAINING INVESTIGATION for the web app Chat"), std::string::npos);
    EXPECT_NE(goal.find("\\\"Reply to a chat\\\" (as a person does it)"), std::string::npos);

    // The recipe is the driver's note with the page's own call, its token left out.
    const std::string recipe = trained.actions[1].recipe;
    EXPECT_EQ(recipe.substr(0, recipe.find("\n\n")), "1. click the chat row\n2. fill #compose\n3. press Enter");
    EXPECT_NE(recipe.find("\n\nNetwork calls observed (reference only):\n  POST " + site.url("/api/send") + " \u2192 200"),
              std::string::npos)
        << recipe;
    EXPECT_EQ(recipe.find("s3cret"), std::string::npos);
    EXPECT_EQ(trained.actions[0].recipe, "");
    EXPECT_EQ(trained.actions[2].recipe, "");  // failed: it keeps what it had and stays available
    EXPECT_EQ(trained.actions.size(), 3u);

    EXPECT_EQ(statuses(todos), (std::vector<std::string>{"completed", "completed", "completed", "cancelled",
                                                         "completed", "completed", "pending"}));
    EXPECT_EQ(state->sessions().lock()->get_todos(*sid), todos);

    // The other writer's changes survive; only the recipe was written.
    const WebApp after = stored();
    EXPECT_EQ(after.status, "disconnected");
    EXPECT_EQ(after.pairing_code, "482913");
    EXPECT_EQ(after.actions[2].network, learned_call);
    EXPECT_EQ(after.actions[1].recipe, recipe);
    EXPECT_EQ(after.actions[2].recipe, "");

    const auto texts = posted(*sid);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], msg.learned("Reply to a chat"));
    EXPECT_TRUE(fills(texts[1], msg.learn_failed("archive", kHole))) << texts[1];
    EXPECT_NE(texts[1].find("no such model"), std::string::npos);
    EXPECT_EQ(texts[2], msg.monitoring("Chats, group.message"));

    // One tool step per driven action, done and failed.
    const auto tools = tool_parts(*sid);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0]["name"], "browser_drive");
    EXPECT_EQ(tools[0]["input"], Json({{"action", "Reply to a chat"}}));
    EXPECT_EQ(tools[0]["status"], "completed");
    EXPECT_EQ(tools[1]["input"], Json({{"action", "archive"}}));
    EXPECT_EQ(tools[1]["status"], "error");
}

TEST_F(Training, AnAbortStopsBeforeTheNextActionAfterSavingTheCurrentOne)
{
    if (!have_chromium())
        GTEST_SKIP() << "chromium is not installed";
    const WebApp app = put_app({action("reply", "Reply"), action("search", "Search")}, {input("message.received", "Chats")});
    auto abort = std::make_shared<std::atomic<bool>>(false);
    // The user stops the run while the first action is being driven.
    answers({test::plain_answer(R"({"action": "done", "note": "1. open the chat"})")},
            [abort](size_t) { abort->store(true); });

    // Without a session: nothing is published, the recipe is still learned and saved.
    const auto [trained, todos] = train_app(app, run_todos(app), std::nullopt, abort);

    EXPECT_EQ(model.request_count(), 1u);
    EXPECT_EQ(trained.actions[0].recipe, "1. open the chat");  // no call seen: nothing appended
    EXPECT_EQ(stored().actions[0].recipe, "1. open the chat");
    EXPECT_EQ(trained.actions[1].recipe, "");
    EXPECT_EQ(statuses(todos),
              (std::vector<std::string>{"completed", "completed", "cancelled", "cancelled", "cancelled"}));
}

TEST_F(Training, WithoutABrowserNothingIsTrainedAndTheItemsAreCancelled)
{
    // A "browser" that exits at once: the pool cannot open the app's browser.
    const fs::path broken = dir.path() / "broken-browser";
    test::write_text(broken, "#!/bin/sh\nexit 1\n");
    fs::permissions(broken, fs::perms::owner_all);
    auto launch = test::chromium::launch_options();
    launch.executable_path = broken.string();
    launch.launch_timeout_secs = 5;
    secretary::manager_of(*state)->set_browser_launch_options(launch);
    const WebApp app = put_app({action("reply", "Reply"), action("search", "Search")}, {input("message.received", "Chats")});
    const auto sid = open_session();
    answers({test::Reply::json(400, R"({"error": {"message": "the page must not be driven"}})")});

    // A list shorter than the app's items (another caller's) is no error.
    std::vector<Todo> shorter{session::todo("Analyze", "completed", "high"), session::todo("Learn", "pending", "high")};
    const auto [trained, todos] = train_app(app, shorter, sid, {}, "fa");

    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_EQ(trained, app);
    EXPECT_EQ(statuses(todos), (std::vector<std::string>{"completed", "cancelled"}));
    const auto texts = posted(*sid);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(fills(texts[0], Msg("fa").training_skipped_browser(kHole))) << texts[0];
}

TEST(TrainingParts, InputLabelsAreJoinedAsTheLanguageWritesAList)
{
    const std::vector<WebAppInput> two{input("a", "Chats"), input("b", "Groups")};
    const struct {
        const char* lang;
        std::string joined;
    } rows[] = {{"fa", "Chats\u060C Groups"}, {"zh", "Chats\u3001Groups"}, {"en", "Chats, Groups"}, {"FA", "Chats, Groups"}};
    for (const auto& row : rows)
        EXPECT_EQ(join_input_labels(two, row.lang), row.joined) << row.lang;
    EXPECT_EQ(join_input_labels({input("message.received", "")}, "en"), "message.received");
}

TEST(TrainingParts, OnlyInterfacesWithAScriptCoverTheirAction)
{
    skills::Skill skill;
    skills::WebAdapter adapter;
    adapter.interfaces["send_message"].adapter = "adapters/send_message.js";
    adapter.interfaces["search"].api = skills::ApiTemplate{};
    adapter.interfaces["archive"].adapter = "";
    skill.adapter = adapter;
    EXPECT_EQ(covered_interfaces(skill), (std::set<std::string>{"send_message"}));
    skill.adapter.reset();
    EXPECT_TRUE(covered_interfaces(skill).empty());
    EXPECT_TRUE(covered_interfaces(std::nullopt).empty());
}

}  // namespace
}  // namespace pelunox::secretary::pipeline

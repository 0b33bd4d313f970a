// Action adapter authoring against the scripted model provider: the answers
// the model may give, the prompt it is asked with, and what the skill folder
// holds afterwards (checked with Debian's git where it must be unchanged).
#include "secretary/pipeline/action_adapters.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "core/async.hpp"
#include "core/json/json.hpp"
#include "core/text/utf8.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "skills/web_adapter.hpp"
#include "stores/provider_store.hpp"
#include "support/git_repo.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline {
namespace {

namespace fs = std::filesystem;

TEST(ActionAdapterPlan, AnswersTheModelMayGive)
{
    struct Case {
        const char* name;
        std::string answer;
        bool ok;
        std::string verify;      // when ok
        std::string adapter_js;  // when ok
        std::string error_part;  // when not ok
    } cases[] = {
        {"plain", R"({"verify":"bubble shown","adapter_js":"return {ok:true};"})", true, "bubble shown",
         "return {ok:true};", ""},
        {"fenced", "```json\n{\"verify\":\"sent\",\"adapter_js\":\"return 1;\"}\n```", true, "sent",
         "return 1;", ""},
        {"cut before the closing brace", "{\n  \"verify\": \"sent\",\n  \"adapter_js\": \"return {ok:true};\",\n",
         true, "sent", "return {ok:true};", ""},
        {"cut inside the script", R"({"verify":"sent","adapter_js":"return {ok:)", true, "sent", "", ""},
        {"escaped quotes and other members", R"({"note":1,"adapter_js":"q(\"a\")\nreturn x;","verify":"v"})", true,
         "v", "q(\"a\")\nreturn x;", ""},
        {"no script", R"({"verify":"only this"})", true, "only this", "", ""},
        {"duplicate key", R"({"verify":"a","verify":"b","adapter_js":"x"})", false, "", "", "duplicate field `verify`"},
        {"wrong type", R"({"verify":"a","adapter_js":42})", false, "", "", "expected a string"},
        {"not JSON", "I cannot do that.", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = parse_action_adapter_plan(c.answer);
        ASSERT_EQ(plan.has_value(), c.ok) << (plan ? plan->adapter_js : plan.error().to_string());
        if (c.ok) {
            EXPECT_EQ(plan->verify, c.verify);
            EXPECT_EQ(plan->adapter_js, c.adapter_js);
        } else {
            EXPECT_NE(plan.error().to_string().find(c.error_part), std::string::npos) << plan.error().to_string();
        }
    }
}

// An application state whose model is the scripted provider, and one app
// whose skill folder the tests fill.
class ActionAuthoring : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        auto store = state->providers().lock();
        auto p = store->create_provider("scripted", server.url("/v1"), "sk-test");
        ASSERT_TRUE(p);
        ASSERT_TRUE(store->add_model(p->id, "author-model", "Author"));
        app.id = "chatapp";
        app.title = "Chat App";
        app.url = "http://127.0.0.1:9/";
        app.kind = "messenger";
        folder = improve::skill_dir(*state, "", app.id);
    }

    static WebAppAction action(std::string name, std::string recipe = "open the chat, type, press send")
    {
        WebAppAction a;
        a.name = std::move(name);
        a.recipe = std::move(recipe);
        return a;
    }

    static test::Reply plan(const std::string& verify, const std::string& js)
    {
        return test::plain_answer(Json{{"verify", verify}, {"adapter_js", js}}.dump());
    }

    // One event loop for every run of this binary: the app's skill-folder
    // lock lives as long as the process, as the application's own loop does.
    static LoopThread& loop()
    {
        static LoopThread* shared = new LoopThread();
        return *shared;
    }

    // The authoring run; its standard error lines.
    std::string author(improve::SkillFolderEdits* edits = nullptr)
    {
        testing::internal::CaptureStderr();
        loop().run([&]() -> asio::awaitable<bool> {
            co_await author_training_adapters(*state, app, edits);
            co_return true;
        }());
        return testing::internal::GetCapturedStderr();
    }

    // The user and system messages of the scripted provider's request `i`.
    Json request(size_t i) const { return Json::parse(server.requests().at(i).body); }
    std::string user_text(size_t i) const { return request(i)["messages"][1]["content"].get<std::string>(); }

    // A document of this app, as a learned skill keeps it.
    Json document(Json interfaces = Json::object()) const
    {
        return Json{{"format", 1},
                    {"platform", {{"slug", app.id}, {"home", app.url}, {"family", "messenger"}, {"api_hosts", Json::array()}}},
                    {"identity", Json::object()},
                    {"monitors", Json::object()},
                    {"interfaces", std::move(interfaces)}};
    }
    void write(const std::string& relative, const std::string& text) const { test::write_text(folder / relative, text); }

    test::TempDir dir;
    test::ScriptedServer server;
    std::shared_ptr<app::AppState> state;
    WebApp app;
    fs::path folder;
};

TEST_F(ActionAuthoring, TheModelIsAskedWithThePromptAndTheAction)
{
    WebAppAction send = action("send_message", "  \n");
    send.description = "Sends a text to a peer.";
    send.goal = "send {text} to {peer}";
    send.args = {{"peer", "who gets it", true}, {"text", "the message", false}};
    // Stored in another member order: the prompt shows the fingerprint's own.
    send.network = Json::parse(R"({"url_template":"http://127.0.0.1:9/api/send","method":"POST",
        "request_headers":{},"body_template":"{\"to\":\"{peer}\"}","expected_status":200,
        "response_shape":["id"],"arg_placeholders":["peer"]})");
    server.push(plan("sent", "return {ok:true};"));
    auto first = block_on(author_action_adapter(*state, app, send, ""));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->verify, "sent");

    const Json body = request(0);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(user_text(0), R"(App: Chat App (chatapp)
Home URL: http://127.0.0.1:9/

Interface name: send_message
Title: send_message
Description: Sends a text to a peer.
Goal: send {text} to {peer}
Args: [{"name":"peer","description":"who gets it","required":true},{"name":"text","description":"the message","required":false}]

Trained recipe:
(none)

Observed network fingerprint:
{
  "method": "POST",
  "url_template": "http://127.0.0.1:9/api/send",
  "request_headers": {},
  "body_template": "{\"to\":\"{peer}\"}",
  "expected_status": 200,
  "response_shape": [
    "id"
  ],
  "arg_placeholders": [
    "peer"
  ]
}

Current adapter.json:
(none yet)

Author the adapter for this exact interface. Respond with JSON only.)");

    // The base prompt comes before the manifest's rules; its lines fit 80
    // columns, and un-wrapping its first paragraph gives the sentence back.
    const std::string system = body["messages"][0]["content"];
    ASSERT_EQ(system.rfind("You author a webapp adapter for the Secretary.", 0), 0u) << system;
    const std::string base = system.substr(0, system.find("\n\n## "));
    std::string first_paragraph;
    bool in_first = true;
    size_t at = 0;
    while (at <= base.size()) {
        size_t end = std::min(base.find('\n', at), base.size());
        const std::string line = base.substr(at, end - at);
        EXPECT_LE(utf8_char_count(line), 80u) << line;
        if (line.empty())
            in_first = false;
        else if (in_first)
            first_paragraph += (first_paragraph.empty() ? "" : " ") + line;
        at = end + 1;
    }
    EXPECT_EQ(first_paragraph,
              "You author a webapp adapter for the Secretary. Given ONE trained interface and the recipe learned "
              "from the live app, produce the deterministic in-page code the runtime will EXECUTE for that "
              "interface — no LLM re-discovery at call time.");
    EXPECT_NE(base.find("Return ONE JSON object:\n{\n  \"verify\": \"one-line prose success signal\",\n"
                        "  \"adapter_js\": \"<the in-page JS body>\"\n}\n\n"),
              std::string::npos)
        << base;
    // A list item's continuation lines are indented by two spaces.
    EXPECT_NE(base.find("\n- Helpers: pelunox.wait(sel,ms)"), std::string::npos) << base;
    EXPECT_NE(base.find("\n  "), std::string::npos);

    // Long texts are cut on characters: 12,000 of the recipe, 4,000 of the
    // document.
    std::string recipe;
    for (int i = 0; i < 12001; ++i)
        recipe += "é";
    std::string long_doc(5000, 'd');
    server.push(plan("sent", "return 2;"));
    auto second = block_on(author_action_adapter(*state, app, action("send_message", recipe), long_doc));
    ASSERT_TRUE(second) << second.error().to_string();
    const std::string user = user_text(1);
    const std::string kept = recipe.substr(0, 12000 * 2);
    EXPECT_NE(user.find("Trained recipe:\n" + kept + "…\n\nObserved network fingerprint:\n(none)\n"),
              std::string::npos);
    EXPECT_NE(user.find("Current adapter.json:\n" + std::string(4000, 'd') + "…\n\n"), std::string::npos);
}

TEST_F(ActionAuthoring, AuthoredAdaptersAreWrittenAndRegistered)
{
    const Json api = Json::parse(R"({"method":"GET","url_template":"http://127.0.0.1:9/api/open/{peer}",
        "request_headers":{},"body_template":"","expected_status":200,"response_shape":[],"arg_placeholders":["peer"]})");
    Json interfaces = Json::object();
    // Its script went missing: authored again, keeping "api" and "server".
    interfaces["open_chat"] = {{"title", "Old"},    {"args", Json::array()}, {"adapter", "adapters/actions/open_chat.js"},
                               {"verify", "old"},   {"api", api},           {"server", "open"},
                               {"note", "dropped"}};
    interfaces["read_profile"] = {{"title", "Read profile"}, {"adapter", "adapters/actions/read_profile.js"}, {"verify", "x"}};
    write("adapter.json", to_pretty_json(document(interfaces)));
    write("adapters/actions/read_profile.js", "return {ok:true};");

    WebAppAction open = action("open_chat");
    open.title = "Open chat";
    open.args = {{"peer", "who", true}};
    WebAppAction send = action("send_message", "");
    send.network = Json{{"method", "POST"}};
    app.actions = {action("Send_Message"), action("../x"), action("read_profile"), action("no_recipe", " "),
                   action("big"),          open,           send,                   action("dup_key"),
                   action("wrong_type"),   action("empty_js")};

    server.push(plan("never", std::string(70 * 1024, 'x')));
    server.push(test::plain_answer("```json\n{\"verify\": \"chat open\", \"adapter_js\": \"\\n  return {ok:true};\\n\"}\n```"));
    server.push(test::plain_answer("{\"verify\": \"bubble shown\", \"adapter_js\": \"return {ok:true, rid: 1};\""));
    server.push(test::plain_answer(R"({"verify":"a","verify":"b","adapter_js":"return 1;"})"));
    server.push(test::plain_answer(R"({"verify":["a"],"adapter_js":"return 1;"})"));
    server.push(test::plain_answer(R"({"verify":"nothing to run"})"));
    const std::string log = author();

    // Only the actions with a valid name, something to author from and no
    // script yet reached the model, in the app's order.
    ASSERT_EQ(server.request_count(), 6u) << log;
    const char* asked[] = {"big", "open_chat", "send_message", "dup_key", "wrong_type", "empty_js"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NE(user_text(i).find(std::string("Interface name: ") + asked[i] + "\n"), std::string::npos) << i;
    // The rejected adapter left no trace in the document the next action saw.
    EXPECT_EQ(user_text(1).find("\"big\""), std::string::npos);

    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder.parent_path()))
        if (e.is_regular_file())
            files.insert(fs::relative(e.path(), folder.parent_path()).string());
    EXPECT_EQ(files, (std::set<std::string>{"webapp-chatapp/adapter.json", "webapp-chatapp/adapters/actions/open_chat.js",
                                            "webapp-chatapp/adapters/actions/read_profile.js",
                                            "webapp-chatapp/adapters/actions/send_message.js"}));
    EXPECT_EQ(test::read_text(folder / "adapters/actions/open_chat.js"), "return {ok:true};");
    EXPECT_EQ(test::read_text(folder / "adapters/actions/send_message.js"), "return {ok:true, rid: 1};");

    auto adapter = skills::WebAdapter::load(folder);
    ASSERT_TRUE(adapter);
    auto valid = adapter->validate(folder, "webapp-chatapp");
    EXPECT_TRUE(valid) << valid.error().to_string();

    const std::string text = test::read_text(folder / "adapter.json");
    EXPECT_NE(text.find("\n  \"format\": 1,\n"), std::string::npos) << text;
    const Json doc = Json::parse(text);
    std::vector<std::string> names;
    for (const auto& [k, v] : doc["interfaces"].items())
        names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"open_chat", "read_profile", "send_message"}));
    const Json& entry = doc["interfaces"]["open_chat"];
    std::vector<std::string> members;
    for (const auto& [k, v] : entry.items())
        members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"title", "args", "adapter", "verify", "api", "server"}));
    EXPECT_EQ(entry["title"], "Open chat");
    EXPECT_EQ(entry["args"], Json::parse(R"([{"name":"peer","description":"who","required":true}])"));
    EXPECT_EQ(entry["adapter"], "adapters/actions/open_chat.js");
    EXPECT_EQ(entry["verify"], "chat open");
    EXPECT_EQ(entry["api"], api);
    EXPECT_EQ(entry["server"], "open");
    EXPECT_EQ(doc["interfaces"]["send_message"]["title"], "send_message");

    for (const char* line : {"[secretary] adapter authoring skipped for 'Send_Message': not a valid interface name\n",
                             "[secretary] adapter authoring skipped for '../x': not a valid interface name\n",
                             "[secretary] authored adapter for 'big' failed validation — reverted\n",
                             "[secretary] adapter authoring failed for 'dup_key': ",
                             "[secretary] adapter authoring failed for 'wrong_type': "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    // The validation's own text is logged as well.
    EXPECT_NE(log.find("'adapters/actions/big.js' exceeds 64 KB"), std::string::npos) << log;
    EXPECT_EQ(log.find("empty_js"), std::string::npos) << log;
}

// A plan that does not validate leaves every byte of the folder as it was,
// whatever the folder held; so does a caller's undo of an accepted one.
TEST_F(ActionAuthoring, ARejectedAdapterLeavesTheFolderAsItWas)
{
    const std::string oversize(70 * 1024, 'x');
    struct Case {
        const char* name;
        bool with_adapter_json;
        const char* slug;
        bool earlier_script;
        std::string script;
        bool caller_undoes;  // authored through the caller's record, then undone
    } cases[] = {
        {"oversize script over an earlier one", true, "chatapp", true, oversize, false},
        {"slug of another skill", true, "otherapp", false, "return {ok:true};", false},
        {"no adapter.json before", false, "chatapp", false, oversize, false},
        {"accepted, then undone by the caller", true, "chatapp", true, "return {ok:true};", true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own per case (the skill folder of another app).
        app.id = "chatapp" + std::to_string(round++);
        folder = improve::skill_dir(*state, "", app.id);
        Json doc = document(Json{{"send_message", {{"title", "Send"}, {"verify", "old"}}}});
        doc["platform"]["slug"] = std::string(c.slug) == "chatapp" ? app.id : c.slug;
        write("SKILL.md", "---\nname: webapp-x\n---\n# Manual\n");
        if (c.with_adapter_json)
            write("adapter.json", to_pretty_json(doc) + "\n");
        if (c.earlier_script)
            write("adapters/actions/send_message.js", "// the earlier script\nreturn {ok:true};\n");
        test::GitRepo git(false);
        const std::string at = folder.string();
        git.git({"-C", at, "init", "-q"});
        git.git({"-C", at, "add", "-A"});
        git.git({"-C", at, "commit", "-q", "-m", "before"});

        app.actions = {action("send_message")};
        server.push(plan("sent", c.script));
        const size_t asked = server.request_count();
        improve::SkillFolderEdits edits(folder);
        const std::string log = author(c.caller_undoes ? &edits : nullptr);
        EXPECT_EQ(server.request_count(), asked + 1) << log;
        if (c.caller_undoes) {
            EXPECT_EQ(test::read_text(folder / "adapters/actions/send_message.js"), c.script);
            edits.rollback();
        } else {
            EXPECT_NE(log.find("failed validation — reverted"), std::string::npos) << log;
        }
        EXPECT_EQ(git.git({"-C", at, "status", "--porcelain", "--untracked-files=all"}), "");
        EXPECT_EQ(git.git({"-C", at, "diff"}), "");
        EXPECT_EQ(fs::exists(folder / "adapter.json"), c.with_adapter_json);
    }
}

TEST_F(ActionAuthoring, NothingIsAuthoredIntoAFolderItCannotRead)
{
    // No actions: the folder is not even made.
    author();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(server.request_count(), 0u);

    app.actions = {action("send_message")};
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* logged;
    } cases[] = {
        {"adapter.json that cannot be read", [&] { fs::create_directories(folder / "adapter.json"); },
         "cannot read"},
        {"interfaces not an object",
         [&] { write("adapter.json", to_pretty_json(document(Json::array()))); }, "is not an object"},
        {"top level not an object", [&] { write("adapter.json", "[1, 2]"); }, "is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        c.make();
        const std::string log = author();
        EXPECT_NE(log.find("[secretary] adapter authoring stopped for webapp-chatapp: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(server.request_count(), 0u);
        EXPECT_FALSE(fs::exists(folder / "adapters"));
    }
}

}  // namespace
}  // namespace pelunox::secretary::pipeline

// Input adapter authoring with the scripted model provider: reading plans,
// the prompt, which adapters get written and what adapter.json records, and
// the exact undo after a failed validation (the folder's files byte for
// byte); then the live check of the recorded adapters
// on Debian's chromium with the fixture page (fixtures/pipeline/inputs/)
// served on 127.0.0.1.
#include "secretary/fixtures/chromium.hpp"
#include "secretary/core/state.hpp"
#include "secretary/pipeline/input_adapters.hpp"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/async.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/pipeline/improve/folder.hpp"
#include "secretary/pipeline/manifest.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "stores/provider_store.hpp"
#include "support/openai_payloads.hpp"
#include "support/plugged_app.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::pipeline {
namespace {

namespace fs = std::filesystem;
using browser_automation::browser::BrowserProfileConfig;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

#ifndef INPUTS_FIXTURE_DIR
#error "INPUTS_FIXTURE_DIR names tests/secretary/fixtures/pipeline/inputs"
#endif

// A script body of exactly `bytes` bytes (a statement padded by a comment).
std::string body_of(std::size_t bytes)
{
    std::string body = "return {ok: true, uid: 'u-1'}; //";
    body.resize(bytes, 'x');
    return body;
}

// Every file below the folder (relative path -> bytes).
std::map<std::string, std::string> files_below(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = test::read_text(entry.path());
    return files;
}

std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// --- reading the model's plan -------------------------------------------------

TEST(InputAdapterPlan, ReadsFencedAndCutAnswersAndRefusesAmbiguousOnes)
{
    struct Case {
        const char* what;
        std::string answer;
        std::string self_js, inbox_route;
        Json markers;
        std::string error;  // a part of the error; empty when the plan reads
    };
    const Case cases[] = {
        {"fenced", "```json\n{\"self_js\": \"return 1\", \"inbox_route\": \"/chats\"}\n```", "return 1", "/chats", nullptr,
         ""},
        {"cut off before the closing brace", R"({"self_js": "return 1", "inbox_route": "/chats")", "return 1", "/chats",
         nullptr, ""},
        {"cut off inside a later string", R"({"self_js": "return 1", "inbox_js": "return {ok: true, rows)", "return 1",
         "", nullptr, ""},
        {"markers of any shape, unknown members skipped", R"({"outgoing_markers": [1], "extra": true})", "", "",
         Json::array({1}), ""},
        {"a member given twice", R"({"self_js": "a", "self_js": "b"})", "", "", nullptr, "duplicate field `self_js`"},
        {"a wrong type", R"({"inbox_route": 5})", "", "", nullptr, "invalid type: integer `5`, expected a string"},
        {"not an object", R"("self.js is below")", "", "", nullptr, "expected struct InputAdapterPlan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plan = parse_input_adapter_plan(c.answer);
        if (!c.error.empty()) {
            ASSERT_FALSE(plan);
            EXPECT_THAT(plan.error().to_string(), HasSubstr(c.error));
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().to_string();
        EXPECT_EQ(plan->self_js, c.self_js);
        EXPECT_EQ(plan->inbox_js, "");
        EXPECT_EQ(plan->inbox_route, c.inbox_route);
        EXPECT_EQ(plan->outgoing_markers, c.markers);
    }
}

// --- authoring with the scripted model ----------------------------------------

// Launches that fail at once: a run that gets past validation finds no
// browser and ends there, its adapters kept.
class InputAuthoring : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path fake = dir.path() / "no-browser";
        test::write_text(fake, "#!/bin/sh\nexit 1\n");
        fs::permissions(fake, fs::perms::owner_all);
        BrowserProfileConfig broken;
        broken.executable_path = fake.string();
        state = ::pelunox::test::plugged_app(dir.path() / "data");
        secretary::manager_of(*state)->set_browser_launch_options(broken);
        auto store = state->providers().lock();
        auto p = store->create_provider("scripted", llm.url("/v1"), "sk-test");
        ASSERT_TRUE(p);
        ASSERT_TRUE(store->add_model(p->id, "author-model", "Author"));
    }

    static WebApp app_named(const std::string& id, const std::string& usage, const std::string& kind,
                            std::vector<WebAppInput> inputs = {})
    {
        WebApp app = WebApp::make(id, "App " + id, "http://127.0.0.1:9/" + id, "protected", "user");
        app.usage = usage;
        app.kind = kind;
        app.company_id = "default";
        app.inputs = std::move(inputs);
        return app;
    }
    fs::path folder(const WebApp& app) { return improve::skill_dir(*state, "default", app.id); }
    void answer(const Json& plan) { llm.push(test::plain_answer(plan.dump())); }
    // Runs the authoring; what it wrote to standard error.
    std::string author(const WebApp& app)
    {
        ::testing::internal::CaptureStderr();
        loop.run(author_input_adapters(*state, app));
        return ::testing::internal::GetCapturedStderr();
    }
    Json request(std::size_t i) { return Json::parse(llm.requests().at(i).body); }
    Json document(const WebApp& app) { return Json::parse(test::read_text(folder(app) / "adapter.json")); }

    LoopThread loop;
    test::TempDir dir;
    test::ScriptedServer llm;
    std::shared_ptr<app::AppState> state;
};

const WebAppInput kChats{"chats", "Chat list", "Every conversation with its last message", ""};

TEST_F(InputAuthoring, AWorkAppWithoutInputsAsksNothing)
{
    const WebApp app = app_named("crm", "work", "messenger");
    EXPECT_EQ(author(app), "");
    EXPECT_EQ(llm.request_count(), 0u);
    EXPECT_FALSE(fs::exists(folder(app)));
}

TEST_F(InputAuthoring, ThePromptCarriesTheAppItsRecipesAndTheCurrentAdapter)
{
    WebApp app = app_named("shop", "work", "crm", {kChats, {"orders", "Orders", "New orders", ""}});
    // A recipe cut on characters, not bytes: 2,600 Persian letters.
    std::string long_recipe;
    for (int i = 0; i < 2600; ++i)
        long_recipe += "س";
    std::string cut;
    for (int i = 0; i < 2500; ++i)
        cut += "س";
    app.actions = {WebAppAction{}, WebAppAction{}, WebAppAction{}};
    app.actions[0].name = "send_message";
    app.actions[0].title = "Send a message";
    app.actions[0].recipe = "\n  Open the chat, type, press Send.  \n";
    app.actions[1].name = "archive";
    app.actions[1].recipe = " \n\t ";
    app.actions[2].name = "lookup";
    app.actions[2].title = "Find a client";
    app.actions[2].recipe = long_recipe;
    const std::string current = R"({"format": 1, "platform": {"slug": "shop"}})";
    test::write_text(folder(app) / "adapter.json", current);

    answer(Json{{"self_js", "return {}"}});  // nothing long enough to be an adapter
    EXPECT_EQ(author(app), "");
    ASSERT_EQ(llm.request_count(), 1u);
    const Json sent = request(0);
    ASSERT_EQ(sent["messages"].size(), 2u);
    EXPECT_EQ(sent["messages"][0]["role"], "system");
    const std::string system = sent["messages"][0]["content"];
    EXPECT_TRUE(system.starts_with("You author the INBOUND (input) adapters of a webapp skill for the\nSecretary:"));
    EXPECT_THAT(system, HasSubstr("deterministic adapters.\n\nReturn ONE JSON object:\n{\n  \"self_js\""));
    EXPECT_THAT(system, HasSubstr("Empty object when unknown.\n\nEvery adapter body"));
    EXPECT_THAT(system, HasSubstr("and newline inside the JS strings.\n\n" + std::string(manifest_section("inputs"))));
    EXPECT_TRUE(system.ends_with("\n\n" + std::string(manifest_section("inputs"))));
    EXPECT_EQ(sent["messages"][1]["role"], "user");
    EXPECT_EQ(sent["messages"][1]["content"],
              "App: App shop (shop)\n"
              "Home URL: http://127.0.0.1:9/shop\n"
              "App kind: crm (usage: work)\n"
              "\n"
              "Monitored inputs (pages/lists the Secretary watches for inbound):\n"
              "- `chats` — Chat list: Every conversation with its last message\n"
              "- `orders` — Orders: New orders\n"
              "\n"
              "Trained recipes from the live app (the selectors/labels/routes these adapters must be built from):\n"
              "### send_message (Send a message)\n"
              "Open the chat, type, press Send.\n"
              "\n"
              "### lookup (Find a client)\n" +
                  cut + "…\n"
                        "\n"
                        "Current adapter.json interfaces (already authored actions — do not touch them):\n" +
                  current +
                  "\n"
                  "\n"
                  "Author the input adapters. Respond with JSON only.");
    EXPECT_EQ(test::read_text(folder(app) / "adapter.json"), current);
    EXPECT_FALSE(fs::exists(folder(app) / "adapters"));
}

TEST_F(InputAuthoring, WritesTheAdaptersWhoseEntriesAreEmpty)
{
    const std::string body40 = body_of(40), body41 = body_of(41);
    const Json markers = {{"classes", {"out"}}, {"aria_labels", Json::array()}, {"data_testids", Json::array()},
                          {"note", "own bubbles carry the class out"}};

    // A social app without inputs and without adapter.json: the skeleton
    // gets what qualifies (41 bytes, not 40), the route trimmed, the markers.
    const WebApp social = app_named("talk", "social", "other");
    const Json fenced = {{"self_js", "  " + body40 + "\n"},
                         {"inbox_js", "\n" + body41 + "  "},
                         {"observe_js", body41},
                         {"inbox_route", "  /chats  "},
                         {"outgoing_markers", markers}};
    llm.push(test::plain_answer("```json\n" + fenced.dump(2) + "\n```"));
    EXPECT_EQ(author(social), "");
    EXPECT_THAT(request(0)["messages"][1]["content"].get<std::string>(),
                AllOf(HasSubstr("watches for inbound):\n- (the app's main list — infer from the recipes)\n"),
                      HasSubstr("must be built from):\n(none — the app was trained without recipes; derive what you "
                                "can from the inputs)\n"),
                      HasSubstr("do not touch them):\n(none yet)\n")));
    Json expected = improve::adapter_skeleton(social);
    expected["monitors"]["inbox"] = {{"adapter", "adapters/inbox.js"}, {"route", "/chats"}};
    expected["observer"] = {{"adapter", "adapters/observe.js"}};
    expected["identity"]["outgoing_markers"] = markers;
    EXPECT_EQ(document(social), expected);
    EXPECT_EQ(test::read_text(folder(social) / "adapter.json"), expected.dump(2));
    EXPECT_FALSE(fs::exists(folder(social) / "adapters/self.js"));
    EXPECT_EQ(test::read_text(folder(social) / "adapters/inbox.js"), body41);
    EXPECT_EQ(test::read_text(folder(social) / "adapters/observe.js"), body41);

    // A work app, messenger or not: no observer. An entry already set keeps
    // its file and value; an empty one is authored again. The answer is cut
    // off inside its markers, which close with only an empty list: not
    // stored.
    const WebApp work = app_named("desk", "work", "messenger", {kChats});
    Json earlier = improve::adapter_skeleton(work);
    earlier["identity"]["self"] = {{"adapter", "adapters/self.js"}, {"uid_from", "route"}};
    earlier["monitors"]["inbox"] = {{"adapter", ""}, {"route", "/old"}};
    test::write_text(folder(work) / "adapter.json", earlier.dump(2));
    test::write_text(folder(work) / "adapters/self.js", "return {ok: true, uid: 'kept'};");
    const std::string whole = Json{{"self_js", body41},
                                   {"inbox_js", body41},
                                   {"observe_js", body41},
                                   {"outgoing_markers", {{"classes", Json::array()}, {"note", "none seen"}}}}
                                  .dump();
    llm.push(test::plain_answer(whole.substr(0, whole.find("none seen") + 6)));
    EXPECT_EQ(author(work), "");
    Json after = earlier;
    after["monitors"]["inbox"] = {{"adapter", "adapters/inbox.js"}, {"route", ""}};
    EXPECT_EQ(document(work), after);
    EXPECT_EQ(test::read_text(folder(work) / "adapters/self.js"), "return {ok: true, uid: 'kept'};");
    EXPECT_EQ(test::read_text(folder(work) / "adapters/inbox.js"), body41);
    EXPECT_FALSE(fs::exists(folder(work) / "adapters/observe.js"));

    // Markers alone are no reason to touch adapter.json.
    const WebApp quiet = app_named("quiet", "", "messenger");
    answer(Json{{"self_js", body40}, {"outgoing_markers", markers}});
    EXPECT_EQ(author(quiet), "");
    EXPECT_FALSE(fs::exists(folder(quiet)));
    EXPECT_EQ(llm.request_count(), 3u);
}

TEST_F(InputAuthoring, WithTheCallersRecordTheCallerHoldsTheLockAndUndoes)
{
    // As a skill generation calls it: the caller holds the app's folder lock
    // (a run that took it again would wait forever) and its record gets the
    // writes, so the caller's undo covers them.
    const WebApp app = app_named("gen", "social", "messenger", {kChats});
    test::write_text(folder(app) / "adapters/self.js", "return {ok: true, uid: 'earlier'};");
    const auto before = files_below(folder(app));
    answer(Json{{"self_js", body_of(41)}, {"inbox_js", body_of(41)}});
    improve::SkillFolderEdits edits(folder(app));
    ::testing::internal::CaptureStderr();
    loop.run([&]() -> asio::awaitable<void> {
        auto lock = co_await improve::lock_skill_folder(secretary::manager_of(*state), "default", "gen");
        co_await author_input_adapters(*state, app, &edits);
    }());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(test::read_text(folder(app) / "adapters/self.js"), body_of(41));
    for (const char* file : {"adapters/self.js", "adapters/inbox.js", "adapter.json"})
        EXPECT_TRUE(edits.changed_since(0, file)) << file;
    edits.rollback();
    EXPECT_EQ(files_below(folder(app)), before);
}

TEST_F(InputAuthoring, AFailedValidationUndoesExactlyThisRunsChanges)
{
    struct Case {
        const char* what;
        std::string id;
        bool with_adapter_json;
        Json plan;
        std::string problem;
    };
    const Case cases[] = {
        // An oversized observer; the earlier unrecorded self.js is replaced,
        // then given back.
        {"a script over 64 KB", "big", true,
         Json{{"self_js", body_of(60)}, {"observe_js", "// " + std::string(70000, 'x')}},
         "adapter.json: observer adapter 'adapters/observe.js' exceeds 64 KB"},
        // Markers that do not read as markers: the skeleton written for a
        // folder without adapter.json goes again.
        {"markers that do not load", "odd", false,
         Json{{"inbox_js", body_of(60)}, {"outgoing_markers", {{"classes", {"out"}}, {"note", 5}}}},
         "outgoing_markers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WebApp app = app_named(c.id, "social", "messenger", {kChats});
        const fs::path skill = folder(app);
        test::write_text(skill / "SKILL.md", "---\nname: webapp-" + c.id + "\n---\n");
        test::write_text(skill / "adapters/self.js", "return {ok: true, uid: 'unrecorded'};");
        test::write_text(skill / "adapters/inbox.js", "return {ok: true, rows: []}; // verified earlier");
        if (c.with_adapter_json) {
            Json doc = improve::adapter_skeleton(app);
            doc["monitors"]["inbox"] = {{"adapter", "adapters/inbox.js"}, {"route", "/chats"}};
            test::write_text(skill / "adapter.json", doc.dump(2));
        }
        const auto before = files_below(skill);

        answer(c.plan);
        const std::string log = author(app);
        EXPECT_THAT(log, HasSubstr("[secretary] input adapters for 'webapp-" + c.id + "' failed validation — reverted"));
        EXPECT_THAT(log, HasSubstr(c.problem));
        EXPECT_EQ(files_below(skill), before);
    }
}

TEST_F(InputAuthoring, AnUnusableDocumentOrAnswerChangesNothing)
{
    struct Case {
        const char* what;
        std::string id;
        std::string adapter_json;  // "<dir>": a folder in its place
        std::string answer;        // empty: no model call expected
        std::string line;
    };
    const Case cases[] = {
        {"adapter.json that cannot be read", "dir", "<dir>", "", "failed: cannot read "},
        {"a list for a document", "list", "[1, 2]", "", "failed: adapter.json holds an array, not an object"},
        {"identity that is not an object", "who", R"({"format": 1, "identity": "me"})", "",
         "failed: adapter.json: `identity` is a string, not an object"},
        {"monitors that is not an object", "mon", R"({"format": 1, "monitors": [1]})", "",
         "failed: adapter.json: `monitors` is an array, not an object"},
        {"an answer that is no plan", "prose", "", "I could not find anything stable.", "failed to parse: "},
        {"a member given twice", "twice", "",
         Json{{"self_js", body_of(50)}}.dump().insert(1, "\"self_js\": \"" + body_of(50) + "\", "),
         "failed to parse: duplicate field `self_js`"},
    };
    std::size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WebApp app = app_named(c.id, "social", "messenger");
        const fs::path path = folder(app) / "adapter.json";
        if (c.adapter_json == "<dir>")
            fs::create_directories(path);
        else if (!c.adapter_json.empty())
            test::write_text(path, c.adapter_json);
        if (!c.answer.empty()) {
            llm.push(test::plain_answer(c.answer));
            ++calls;
        }
        const std::string log = author(app);
        EXPECT_THAT(log, HasSubstr("[secretary] input-adapter authoring for '" + c.id + "' " + c.line));
        EXPECT_EQ(llm.request_count(), calls);
        EXPECT_FALSE(fs::exists(folder(app) / "adapters"));
        if (c.adapter_json != "<dir>" && !c.adapter_json.empty()) {
            EXPECT_EQ(test::read_text(path), c.adapter_json);
        }
    }
}

// --- the live check on Debian's chromium -----------------------------------------


// Bodies reading the fixture page's window.fx.
const std::string kSelfBody = "const me = window.fx.me;\nreturn Object.assign({ok: true}, me);";
const std::string kInboxBody =
    "return {ok: true, rows: fx.rows.map((r) => ({rid: r.peer, name: r.name, last: r.last, unread: 0, own: false}))};";
const std::string kObserveBody =
    "if (window.__pnObserver) { window.__pnLast = 'already'; return 'already'; }\n"
    "window.__pnEvts = [];\n"
    "window.__pnObserver = new MutationObserver(() => {});\n"
    "window.__pnObserver.observe(document.body, {subtree: true, childList: true});\n"
    "window.__pnLast = 'installed';\n"
    "return 'installed';";

class InputVerification : public InputAuthoring {
protected:
    void SetUp() override
    {
        if (!test::chromium::installed())
            GTEST_SKIP() << "chromium is not installed";
        InputAuthoring::SetUp();
        test::chromium::use_for_the_pool(*state);
        const std::string page = test::read_text(fs::path(INPUTS_FIXTURE_DIR) / "app.html");
        site.on_request([this, page](const test::Received& r) {
            const std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
            if (path == "/app.html")
                return test::Reply::text(200, page, "text/html; charset=utf-8");
            if (path == "/api/touch") {
                std::error_code ec;
                fs::remove(skill / "adapters/actions/send.js", ec);
                return test::Reply::json(200, R"({"ok":true})");
            }
            return test::Reply::text(404, "not here");
        });
        app = app_named("chat", "social", "messenger", {kChats});
        app.url = site.url("/app.html");
        ASSERT_TRUE(secretary::manager_of(*state)->save_webapp_for("default", app));
        skill = folder(app);
        test::write_text(skill / "SKILL.md", "---\nname: webapp-chat\ndescription: Fixture app\n---\n");
    }
    void TearDown() override
    {
        if (state)
            loop.run(secretary::manager_of(*state)->shutdown_for_reset());
        InputAuthoring::TearDown();
    }
    Json page(const std::string& js)
    {
        auto browser = loop.run(pool::daemon_browser(*secretary::manager_of(*state), "default", "chat"));
        if (!browser)
            return "no browser: " + browser.error().message();
        auto v = loop.run((*browser)->eval_raw(js));
        return v ? *v : Json("eval failed: " + v.error().message());
    }
    // A folder with only SKILL.md and `doc` (none: no adapter.json).
    void fresh_folder(const std::optional<Json>& doc = std::nullopt)
    {
        fs::remove_all(skill / "adapters");
        fs::remove(skill / "adapter.json");
        if (doc)
            test::write_text(skill / "adapter.json", doc->dump(2));
    }
    static std::size_t drops(const std::string& log)
    {
        std::size_t n = 0;
        for (std::size_t at = log.find("failed live verification — dropping"); at != std::string::npos;
             at = log.find("failed live verification — dropping", at + 1))
            ++n;
        return n;
    }

    test::ScriptedServer site;
    WebApp app;
    fs::path skill;
};

TEST_F(InputVerification, EachRecordedAdapterIsTriedInTheAppsPage)
{
    const Json all = {{"self_js", kSelfBody}, {"inbox_js", kInboxBody}, {"observe_js", kObserveBody}};

    // The pooled browser starts on no page: the run opens the app's home.
    // The self result has a uid, the rows are a list, the observer installs.
    fresh_folder();
    answer(all);
    std::string log = author(app);
    EXPECT_EQ(drops(log), 0u) << log;
    EXPECT_EQ(page("location.href"), app.url);
    EXPECT_EQ(page("window.__pnLast"), "installed");
    Json doc = document(app);
    EXPECT_EQ(doc["identity"]["self"]["adapter"], "adapters/self.js");
    EXPECT_EQ(doc["monitors"]["inbox"]["adapter"], "adapters/inbox.js");
    EXPECT_EQ(doc["observer"]["adapter"], "adapters/observe.js");

    // Only a phone, no rows, and the observer already in the page: all pass.
    fresh_folder();
    page("fx.me = {phone: '+989121110001'}; fx.setRows([]); true");
    answer(all);
    log = author(app);
    EXPECT_EQ(drops(log), 0u) << log;
    EXPECT_EQ(page("window.__pnLast"), "already");
    doc = document(app);
    EXPECT_EQ(doc["identity"]["self"]["adapter"], "adapters/self.js");
    EXPECT_EQ(doc["monitors"]["inbox"]["adapter"], "adapters/inbox.js");
    EXPECT_EQ(doc["observer"]["adapter"], "adapters/observe.js");

    // A blank uid, rows that are no list, an observer that does not say it
    // is in: each entry goes, each file stays, the other members keep their
    // order around the removed observer.
    Json earlier = improve::adapter_skeleton(app);
    Json reordered = Json::object();
    for (const auto& [key, value] : earlier.items()) {
        reordered[key] = value;
        if (key == "platform")
            reordered["observer"] = {{"adapter", ""}};
    }
    fresh_folder(reordered);
    page("fx.me = {uid: '   ', name: 'Front desk'}; true");
    answer(Json{{"self_js", kSelfBody},
                {"inbox_js", "return {ok: true, rows: {}}; // the list as a map"},
                {"observe_js", "return {ok: true, state: 'not watching this page'};"}});
    log = author(app);
    EXPECT_EQ(drops(log), 3u) << log;
    for (const char* script : {"self.js", "inbox.js", "observe.js"}) {
        EXPECT_THAT(log, HasSubstr(std::string("[secretary] ") + script +
                                   " for 'webapp-chat' failed live verification — dropping\n"));
        EXPECT_TRUE(fs::is_regular_file(skill / "adapters" / script)) << script;
    }
    doc = document(app);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"format", "platform", "identity", "monitors", "interfaces"}));
    EXPECT_EQ(doc["identity"]["self"], Json::object());
    EXPECT_EQ(doc["monitors"]["inbox"], Json::object());
}

TEST_F(InputVerification, AFailedCheckAfterTheRewriteKeepsAnEarlierVerifiedAdapter)
{
    // An earlier run's inbox adapter, verified and recorded, and an action
    // adapter; the page's "/api/touch" removes the action's script while the
    // new self adapter runs, so the document rewritten after dropping that
    // adapter no longer validates.
    Json earlier = improve::adapter_skeleton(app);
    earlier["monitors"]["inbox"] = {{"adapter", "adapters/inbox.js"}, {"route", ""}};
    earlier["interfaces"]["send"] = {{"title", "Send"}, {"adapter", "adapters/actions/send.js"}};
    fresh_folder(earlier);
    test::write_text(skill / "adapters/inbox.js", kInboxBody);
    test::write_text(skill / "adapters/actions/send.js", "return {ok: true};");
    const std::string before = test::read_text(skill / "adapter.json");

    answer(Json{{"self_js", "await fetch('/api/touch');\nreturn {ok: true, uid: '   '};"}, {"inbox_js", kSelfBody}});
    const std::string log = author(app);
    EXPECT_THAT(log, HasSubstr("[secretary] self.js for 'webapp-chat' failed live verification — dropping\n"));
    EXPECT_THAT(log, HasSubstr("[secretary] input adapters for 'webapp-chat' failed validation after the live check — "
                               "reverted: adapter.json: interface 'send' adapter 'adapters/actions/send.js' not found"));
    EXPECT_THAT(log, Not(HasSubstr("inbox.js for")));  // the earlier adapter passed again
    EXPECT_EQ(test::read_text(skill / "adapter.json"), before);
    EXPECT_EQ(test::read_text(skill / "adapters/inbox.js"), kInboxBody);
    EXPECT_FALSE(fs::exists(skill / "adapters/self.js"));
}

}  // namespace
}  // namespace pelunox::secretary::pipeline

// Finding an app's skill and the skill helpers over a real skill catalogue,
// and protocol-server actions against a node server started as the skill's
// own server.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/async.hpp"
#include "inbound/entries/trail_ops.hpp"
#include "secretary/adapter_fixtures.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/adapters/protocol_server.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/owner_lookup.hpp"
#include "secretary/core/state.hpp"
#include "skills/skill.hpp"
#include "skills/skill_servers.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::secretary::adapter {
namespace {

namespace fs = std::filesystem;

// A skill folder; `adapter` is adapter.json's text, none for a skill without.
void add_skill(const fs::path& catalogue, const std::string& name, std::optional<Json> adapter,
               const std::string& front = "")
{
    test::write_text(catalogue / name / "SKILL.md", "---\nname: " + name + "\n" + front + "---\n");
    if (adapter)
        test::write_text(catalogue / name / "adapter.json", adapter->dump());
}

Json adapter_for(const std::string& slug, const std::string& home, std::vector<std::string> api_hosts = {})
{
    return {{"format", 1}, {"platform", {{"slug", slug}, {"home", home}, {"api_hosts", api_hosts}}}};
}

WebApp app_of(std::string id, std::string title, std::string url, std::string company = "default")
{
    WebApp app = WebApp::make(std::move(id), std::move(title), std::move(url), "protected", "user");
    app.company_id = std::move(company);
    return app;
}

TEST(AdapterLookup, FindsTheSkillThatServesTheApp)
{
    test::TempDir dir;
    auto state = ::pelunox::test::plugged_app(dir.path() / "data");
    const fs::path skills = state->skills_for_company("default").dir();
    add_skill(skills, "webapp-my-chat", adapter_for("my-chat", "https://chat.example.com/"));
    add_skill(skills, "webapp-fixture", std::nullopt);  // no adapter.json
    add_skill(skills, "webapp-chatter", adapter_for("chatter", "https://chatter.example/"));
    add_skill(skills, "webapp-bank", adapter_for("bank", "https://evil.example/"));
    add_skill(skills, "webapp-shop", adapter_for("shop", "https://www.shop.example/", {"API.Shop.example:8443"}));
    add_skill(state->skills_for_company("acme").dir(), "webapp-acme", adapter_for("acme", "https://acme.example/"));

    struct Case {
        WebApp app;
        std::optional<std::string> skill;
    };
    const Case cases[] = {
        // A hyphenated app id gives no slug of its own: its name is tried first.
        {app_of("my-chat", "My chat", "https://chat.example.com/inbox"), "webapp-my-chat"},
        // The first slug names a skill without adapter.json: the next one serves.
        {app_of("fx", "Fixture Chatter", "https://chatter.example/"), "webapp-chatter"},
        // The name fits, the site does not.
        {app_of("bank", "Bank", "https://bank.example/"), std::nullopt},
        // A backslash ends the authority: this app is on bank.example.
        {app_of("bank", "Bank", "https://bank.example\\@evil.example/"), std::nullopt},
        // An API host counts, its case and port aside.
        {app_of("shop", "Shop", "https://api.shop.example/"), "webapp-shop"},
        // Only the app's own company is searched.
        {app_of("acme", "Acme", "https://acme.example/"), std::nullopt},
        {app_of("acme", "Acme", "https://acme.example/", "acme"), "webapp-acme"},
    };
    for (const auto& c : cases) {
        auto found = find_adapter_skill(*state, c.app);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.skill) << c.app.id << " " << c.app.url;
    }
}

// Once installed, the input entries take an app's sender identity from its
// adapter skill; an app without one is "undeclared".
TEST(AdapterLookup, TheOwnerLookupAsksTheAppsSkillForItsSenderContract)
{
    test::TempDir dir;
    auto state = ::pelunox::test::plugged_app(dir.path() / "data");
    Json adapter = adapter_for("shop", "https://shop.example/");
    adapter["monitors"] = {{"inbox", {{"adapter", "adapters/inbox.js"}, {"uid", "platform-id"}}}};
    add_skill(state->skills_for_company("default").dir(), "webapp-shop", adapter);
    test::write_text(state->skills_for_company("default").dir() / "webapp-shop" / "adapters" / "inbox.js", "[]");
    ASSERT_TRUE(secretary::manager_of(*state)->update_config("default", [](SecretaryConfig& config) -> Result<void> {
        config.webapps.emplace("shop", app_of("shop", "Shop", "https://shop.example/"));
        config.webapps.emplace("mail", app_of("mail", "Mail", "https://mail.example/"));
        return {};
    }));
    auto lookup = input_rules::secretary_lookup(*state);
    auto contract = [&](const std::string& app) {
        auto c = lookup->inbox_uid_contract(input_rules::WebAppOwner{"default", app, ""});
        return c.uid + (c.stable ? " stable" : " unstable");
    };
    install_inbox_contracts(state);
    EXPECT_EQ(contract("shop"), "platform-id stable");
    EXPECT_EQ(contract("mail"), "undeclared unstable");
    EXPECT_EQ(contract("gone"), "undeclared unstable");
    // Another application of the process, where the skill runtime did not
    // start, answers for its own "shop" without asking this one's skills.
    test::TempDir other_dir;
    auto other = ::pelunox::test::plugged_app(other_dir.path() / "data");
    ASSERT_TRUE(secretary::manager_of(*other)->update_config("default", [](SecretaryConfig& config) -> Result<void> {
        config.webapps.emplace("shop", app_of("shop", "Shop", "https://shop.example/"));
        return {};
    }));
    const auto elsewhere = input_rules::secretary_lookup(*other)->inbox_uid_contract({"default", "shop", ""});
    EXPECT_EQ(elsewhere.uid, "undeclared");
    EXPECT_FALSE(elsewhere.stable);
    secretary::manager_of(*state)->set_inbox_contract_source(nullptr);
    EXPECT_EQ(contract("shop"), "undeclared unstable");
}

TEST(AdapterLookup, InboxContractTokenAndArguments)
{
    skills::Skill bare;
    EXPECT_EQ(inbox_uid_contract(bare), std::make_pair(std::string("name-hash"), false));
    EXPECT_FALSE(inbox_adapter_rel(bare));
    for (const auto& [uid, contract, stable] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"platform-id", "platform-id", true}, {"name-hash", "name-hash", false},
             {"Platform-Id", "undeclared", false}, {"", "undeclared", false}}) {
        skills::Skill s;
        s.adapter = skills::WebAdapter{};
        s.adapter->monitors.inbox = skills::MonitorSpec{.adapter = "adapters/inbox.js", .uid = uid};
        EXPECT_EQ(inbox_uid_contract(s), std::make_pair(contract, stable)) << uid;
        EXPECT_EQ(inbox_adapter_rel(s), "adapters/inbox.js");
    }

    const std::pair<const char*, std::optional<std::string>> tokens[] = {
        {R"({"token": "  ", "cookies": {"session": "s1"}})", "s1"},
        {R"({"token": 5, "accessToken": "a1"})", "a1"},
        {R"({"jwt": "  j1  ", "cookies": {"token": "c"}})", "j1"},
        {R"({"cookies": ["token", "x"]})", std::nullopt},
        {R"({"cookies": {"jwt": "", "session": "s2"}})", "s2"},
        {R"([])", std::nullopt},
    };
    for (const auto& [material, token] : tokens)
        EXPECT_EQ(primary_token(Json::parse(material)), token) << material;

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(flatten_args(Json::parse(R"({"to": "Ann", "n": 2, "f": 1.5, "yes": true, "o": {"a": [1]}, "z": null})")),
              (Pairs{{"to", "Ann"}, {"n", "2"}, {"f", "1.5"}, {"yes", "true"}, {"o", R"({"a":[1]})"}, {"z", "null"}}));
    EXPECT_TRUE(flatten_args(Json::parse("[1, 2]")).empty());
}


class ProtocolServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/node"))
            GTEST_SKIP() << "node is not installed";
        catalogue = skills::SkillManager::with_dir(dir.path() / "skills");
        add_skill(catalogue.dir(), "webapp-srv", std::nullopt, "env: node\nserver: server.js\n");
        test::write_text(catalogue.dir() / "webapp-srv" / "server.js", test::kSkillServer);
        add_skill(catalogue.dir(), "webapp-plain", std::nullopt);
    }
    void TearDown() override
    {
        if (catalogue.get("webapp-srv"))
            skills::stop_server(catalogue, "webapp-srv");
    }
    StepResult<std::string> call(std::string action, Json args = Json::object(), Json session = Json::object(),
                                 std::chrono::milliseconds limit = kServerCallLimit, std::string skill = "webapp-srv")
    {
        return loop.run(server_action_step(catalogue, std::move(skill), std::move(action), std::move(args),
                                           std::move(session), limit));
    }
    std::string calls() { return *call("calls"); }

    LoopThread loop;
    test::TempDir dir;
    skills::SkillManager catalogue = skills::SkillManager::with_dir(dir.path() / "unused");
};

TEST_F(ProtocolServer, RepliesDecideTheResult)
{
    struct Case {
        std::string action;
        std::optional<std::string> result;  // the result text, or
        std::string error;                  // the error (a prefix for transport texts)
        bool may_have_acted = false;
    };
    const std::string done = "done via protocol server";
    const Case cases[] = {
        {"ok", done},
        {"empty_obj", done},
        {"note_empty", ""},
        {"note_num", done},
        {"array", done},
        {"null_body", done},
        {"ok_text_false", done},
        {"no_content", done},  // a success with nothing to add
        {"blank200", done},
        {"refused_note", std::nullopt, "refused_note: protocol server failed"},
        {"err500", std::nullopt, "err500: x"},
        {"ok500", std::nullopt, "ok500: protocol server failed"},
        {"err400obj", std::nullopt, "err400obj: protocol server failed"},
        {"html404", std::nullopt, "protocol server 'html404' bad reply: "},
        // A success status whose body cannot be read: the server may have acted.
        {"garbage200", std::nullopt, "protocol server 'garbage200' bad reply: ", true},
    };
    for (const auto& c : cases) {
        auto r = call(c.action);
        if (c.result) {
            ASSERT_TRUE(r) << c.action << ": " << r.error().text;
            EXPECT_EQ(*r, *c.result) << c.action;
        } else {
            ASSERT_FALSE(r) << c.action << " gave " << *r;
            EXPECT_TRUE(r.error().text.starts_with(c.error)) << c.action << ": " << r.error().text;
            EXPECT_EQ(r.error().may_have_acted, c.may_have_acted) << c.action;
        }
    }
    auto plain = loop.run(run_server_action_mgr(catalogue, "webapp-plain", "ok", Json::object(), Json::object()));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), "skill 'webapp-plain' has no server");
}

TEST_F(ProtocolServer, SendsArgsAndSessionAndStopsAtTheLimit)
{
    EXPECT_EQ(*call("echo", Json{{"to", "Ann"}}, Json{{"cookies", {{"sid", "1"}}}}),
              R"({"args":{"to":"Ann"},"session":{"cookies":{"sid":"1"}}})");
    EXPECT_EQ(*call("echo", Json(), Json()), R"({"args":null,"session":null})");

    const auto t0 = std::chrono::steady_clock::now();
    auto hung = call("hang", Json::object(), Json::object(), std::chrono::milliseconds(700));
    ASSERT_FALSE(hung);
    EXPECT_TRUE(hung.error().text.starts_with("protocol server 'hang' unreachable: ")) << hung.error().text;
    EXPECT_TRUE(hung.error().may_have_acted);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST_F(ProtocolServer, ActionNamesStayOnePathSegment)
{
    for (const char* bad : {"../calls", "a/b", "echo?x=1", "echo#x", "", ".", "..", "a..b", "a b", "%2e%2e", "é"}) {
        auto r = call(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text, "protocol server action '" + std::string(bad) + "' is not a valid name");
        EXPECT_FALSE(r.error().may_have_acted);
    }
    EXPECT_EQ(calls(), "0");  // none of them reached the server
    for (const char* good : {"send_file", "a.b-c", "X9"})
        EXPECT_TRUE(valid_action_name(good)) << good;
}

}  // namespace
}  // namespace pelunox::secretary::adapter

// The guard policy file and the user profile over a real socket: a refused
// policy never replaces the file, literal secrets never leave the manager,
// concurrent replacements leave one whole file, and a temporary file left by
// an interrupted write is never what the routes read.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.hpp"
#include "companies/company_store.hpp"
#include "guard/guard.hpp"
#include "http/reach.hpp"
#include "persona/persona.hpp"
#include "support/private_reach.hpp"
#include "support/temp_dir.hpp"

using namespace pelunox;

namespace {

namespace fs = std::filesystem;

const char* kPolicy = R"({
  "commands": [{"pattern": "rm -rf", "rule": "deny"}],
  "allow_agent_to_agent": true
})";

fs::path guard_file(const test::RoutedApi& api) { return api.dir.path / "guard.json"; }

test::HttpResult put_guard(test::RoutedApi& api, const std::string& text) { return api.call("PUT", "/api/guard", text); }

TEST(GuardRoutes, ReadsAndReplacesTheFileAsWritten)
{
    test::RoutedApi api;
    EXPECT_EQ(api.json("GET", "/api/guard"), Json({{"path", guard_file(api).string()},
                                                   {"exists", false},
                                                   {"allow_private_network", true},
                                                   {"model_environment", Json::array()},
                                                   {"text", ""},
                                                   {"problem", nullptr}}));

    auto put = put_guard(api, kPolicy);
    ASSERT_EQ(put.status, 200u) << put.body;
    EXPECT_EQ(test::read_text(guard_file(api)), kPolicy);  // byte for byte, layout kept
    Json got = api.json("GET", "/api/guard");
    EXPECT_EQ(got["exists"], true);
    EXPECT_EQ(got["text"], kPolicy);
    EXPECT_EQ(got["problem"], nullptr);

    // A rule the guard leaves out is saved, and said.
    put = put_guard(api, R"({"commands": [{"pattern": ""}]})");
    ASSERT_EQ(put.status, 200u) << put.body;
    EXPECT_FALSE(parse_json(put.body)->at("notes").empty()) << put.body;
}

TEST(GuardRoutes, ARefusedPolicyLeavesTheOldFileInPlace)
{
    test::RoutedApi api;
    ASSERT_EQ(put_guard(api, kPolicy).status, 200u);
    struct Case {
        const char* label;
        std::string body;
        std::string content_type;
        unsigned status;
    };
    const Case cases[] = {
        {"not JSON", "{\"commands\": [", "application/json", 400},
        {"an array", "[]", "application/json", 400},
        {"a text", "\"deny all\"", "application/json", 400},
        {"a pattern that does not compile", R"({"commands": [{"pattern": "(unclosed"}]})", "application/json", 400},
        {"a bad path pattern inside guard", R"({"guard": {"paths": [{"pattern": "[a-"}]}})", "application/json", 400},
        {"not sent as JSON", kPolicy, "text/plain", 415},
    };
    for (const auto& c : cases) {
        auto r = test::http_call(api.port(), "PUT", "/api/guard", {{"Content-Type", c.content_type}}, c.body);
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
        EXPECT_EQ(test::read_text(guard_file(api)), kPolicy) << c.label;
    }
    // The guard's own refusals are a sentence in {"error"}.
    auto r = put_guard(api, R"({"commands": [{"pattern": "(unclosed"}]})");
    auto body = parse_json(r.body);
    ASSERT_TRUE(body && body->is_object()) << r.body;
    EXPECT_TRUE(body->at("error").get<std::string>().starts_with("guard.json was not saved: ")) << r.body;

    // A file broken by hand is reported with the guard's reason.
    test::write_text(guard_file(api), R"({"commands": [{"pattern": "(x"}]})");
    Json got = api.json("GET", "/api/guard");
    EXPECT_TRUE(got["problem"].is_string()) << got.dump();
    // Text that is not JSON is not shown, nor quoted in the reason: a secret
    // value may stand where the parser stopped.
    test::write_text(guard_file(api), R"({"secrets": [{"literal": true, "pattern": "tok-9f8e7d)");
    auto raw = api.call("GET", "/api/guard");
    EXPECT_EQ(raw.body.find("tok-9f8e7d"), std::string::npos) << raw.body;
    got = *parse_json(raw.body);
    EXPECT_EQ(got["text"], nullptr) << got.dump();
    EXPECT_TRUE(got["problem"].get<std::string>().find("line 1") != std::string::npos) << got.dump();
}

TEST(GuardRoutes, LiteralSecretsAreMaskedAndKeptWhenSentBackMasked)
{
    test::RoutedApi api;
    const std::string value = "s3cr3t-literal-value";
    const std::string policy = R"({"secrets": [{"name": "Bank PIN", "pattern": ")" + value +
                               R"(", "literal": true}, {"name": "keys", "pattern": "sk-[a-z]+"}]})";
    ASSERT_EQ(put_guard(api, policy).status, 200u);

    auto r = api.call("GET", "/api/guard");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.body.find(value), std::string::npos) << r.body;
    Json shown = *parse_json(parse_json(r.body)->at("text").get<std::string>());
    EXPECT_EQ(shown["secrets"][0]["pattern"], "\xC2\xABredacted\xC2\xBB");
    EXPECT_EQ(shown["secrets"][1]["pattern"], "sk-[a-z]+");  // a pattern is not a secret value

    // The screen sends the masked text back with one more rule: the value stays.
    shown["commands"] = Json::array({Json{{"pattern", "shutdown"}}});
    ASSERT_EQ(put_guard(api, shown.dump()).status, 200u);
    Json stored = *parse_json(test::read_text(guard_file(api)));
    EXPECT_EQ(stored["secrets"][0]["pattern"], value);
    EXPECT_EQ(stored["commands"][0]["pattern"], "shutdown");

    // A masked rule the file cannot explain is refused, the file unchanged.
    const std::string before = test::read_text(guard_file(api));
    shown["secrets"][0]["name"] = "another";
    r = put_guard(api, shown.dump());
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(test::read_text(guard_file(api)), before);
}

TEST(GuardRoutes, ConcurrentReplacementsLeaveOneWholePolicy)
{
    test::RoutedApi api;
    std::set<std::string> sent;
    std::vector<std::string> bodies;
    for (int i = 0; i < 20; ++i) {
        bodies.push_back(R"({"commands": [{"pattern": "command-)" + std::to_string(i) + R"(", "rule": "ask"}]})");
        sent.insert(bodies.back());
    }
    std::vector<std::thread> threads;
    std::vector<unsigned> statuses(bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i)
        threads.emplace_back([&, i] { statuses[i] = put_guard(api, bodies[i]).status; });
    for (auto& t : threads)
        t.join();
    for (unsigned s : statuses)
        EXPECT_EQ(s, 200u);
    const std::string final_text = test::read_text(guard_file(api));
    EXPECT_TRUE(sent.contains(final_text)) << final_text;
    EXPECT_EQ(api.json("GET", "/api/guard")["text"], final_text);
}

TEST(GuardRoutes, ASavedPolicyHoldsAtOnceForEveryHolderOfTheState)
{
    test::RoutedApi api;
    // A service that took its copy of the state when the manager started.
    const api::ApiState service = api.state;
    const auto rm = guard::Act::run("rm -rf build");
    auto denied = [&](const api::ApiState& s) { return s.guard->judge(rm).kind() == guard::Verdict::Kind::Deny; };
    ASSERT_FALSE(denied(service));
    const std::string hidden = service.guard->hide("token tok-5a5a5a5a5a", "s1");

    ASSERT_EQ(put_guard(api, R"({"commands": [{"pattern": "rm -rf", "rule": "deny"}],
                                 "secrets": [{"name": "tok", "pattern": "tok-[0-9a-f]{10}"}]})").status, 200u);
    EXPECT_TRUE(denied(service));
    EXPECT_TRUE(denied(api.state));
    EXPECT_EQ(service.guard->hide("token tok-0123456789", "s1").find("tok-0123456789"), std::string::npos);

    // A refused text changes nothing in force.
    ASSERT_EQ(put_guard(api, R"({"commands": [{"pattern": "(unclosed"}]})").status, 400u);
    EXPECT_TRUE(denied(service));

    // What the model was shown under the old rules still reads back.
    std::string placeholder = service.guard->hide("token tok-0123456789", "s1");
    auto restored = service.guard->restore(placeholder, "s1");
    ASSERT_TRUE(restored) << restored.error().to_string();
    EXPECT_EQ(*restored, "token tok-0123456789");
    EXPECT_EQ(hidden, "token tok-5a5a5a5a5a");  // no rule then, nothing hidden

    ASSERT_EQ(put_guard(api, R"({"commands": []})").status, 200u);
    EXPECT_FALSE(denied(service));
    restored = service.guard->restore(placeholder, "s1");
    ASSERT_TRUE(restored) << restored.error().to_string();
    EXPECT_EQ(*restored, "token tok-0123456789");
}

TEST(GuardRoutes, ATemporaryFileLeftByAnInterruptedWriteIsNotRead)
{
    test::RoutedApi api;
    ASSERT_EQ(put_guard(api, kPolicy).status, 200u);
    // What a write cut off before its rename leaves beside the file.
    test::write_text(api.dir.path / "guard.json.tmp.Ab12Cd", R"({"commands": [{"pattern": "half)");
    EXPECT_EQ(api.json("GET", "/api/guard")["text"], kPolicy);
    EXPECT_EQ(api.json("GET", "/api/guard")["problem"], nullptr);
    const std::string next = R"({"commands": []})";
    ASSERT_EQ(put_guard(api, next).status, 200u);
    EXPECT_EQ(test::read_text(guard_file(api)), next);
}

TEST(ProfileRoutes, ReadsTheProfileOfTheRequestsCompany)
{
    test::RoutedApi api;
    EXPECT_EQ(api.json("GET", "/api/memory/profile"),
              Json({{"company", "default"}, {"exists", false}, {"text", ""}}));

    auto made = api.app->companies().lock()->create("Acme");
    ASSERT_TRUE(made) << made.error().to_string();
    const std::string acme = made->id;
    fs::create_directories(api.dir.path / "ai");
    test::write_text(persona::persona_path_for(api.dir.path, "default"), "Prefers short answers.\n");
    test::write_text(persona::persona_path_for(api.dir.path, acme), "Works in Persian: فارسی\n");
    // A temporary file of an interrupted rebuild beside the profile.
    test::write_text(api.dir.path / "ai" / "persona.md.tmp.x1y2z3", "half a profile");

    EXPECT_EQ(api.json("GET", "/api/memory/profile")["text"], "Prefers short answers.\n");
    auto r = api.call("GET", "/api/memory/profile", {}, {{"x-company-id", acme}});
    EXPECT_EQ(*parse_json(r.body), Json({{"company", acme}, {"exists", true}, {"text", "Works in Persian: فارسی\n"}}));
    // A company that does not exist acts as the default one.
    r = api.call("GET", "/api/memory/profile", {}, {{"x-company-id", "nobody"}});
    EXPECT_EQ(parse_json(r.body)->at("company"), "default");
}

}  // namespace

// The private-network switch is a setting of the policy file: on by
// default, turned off and on over its route with the rest of the file
// kept, and followed by the running reach at once.
TEST(GuardRoutes, ThePrivateNetworkSwitchIsKeptInThePolicyFile)
{
    test::RoutedApi api;
    test::PrivateReach restore(true);
    EXPECT_EQ(api.json("GET", "/api/guard")["allow_private_network"], true);
    ASSERT_EQ(put_guard(api, kPolicy).status, 200u);
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        auto r = api.call("PUT", "/api/guard/private-network", Json{{"allowed", allowed}}.dump());
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(http::private_addresses_allowed(), allowed);
        Json file = *parse_json(test::read_text(guard_file(api)));
        EXPECT_EQ(file["allow_private_network"], allowed);
        EXPECT_EQ(file["allow_agent_to_agent"], true);
        EXPECT_EQ(file["commands"].size(), 1u);
        EXPECT_EQ(api.json("GET", "/api/guard")["allow_private_network"], allowed);
    }
    for (const char* bad : {"{}", R"({"allowed":"no"})", "[]"})
        EXPECT_EQ(api.call("PUT", "/api/guard/private-network", bad).status, 400u) << bad;
    // Saved with the whole text, the setting holds too.
    ASSERT_EQ(put_guard(api, R"({"allow_private_network": false})").status, 200u);
    EXPECT_FALSE(http::private_addresses_allowed());
}

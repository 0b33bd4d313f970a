// The embedded HTTP server of endpoint skills: routes and their rejections,
// calls in parallel, the Host and Origin fence, the registry per skills
// folder, and a recorded port that another program holds.

#include <gtest/gtest.h>

#include "local_http.hpp"
#include "skill_fixture.hpp"
#include "skills/server/embedded_server.hpp"
#include "support/ports.hpp"

namespace pelunox::skills::server {
namespace {

std::uint16_t port_of(const std::string& url) { return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))); }

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

class EmbeddedServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        skill_ = folder_.skill("echo", {{"echo", "return {args, session};"},
                                        {"slow", "const t = Date.now(); while (Date.now() - t < 600) {} return 1;"}});
        auto url = start_embedded(skill_, 0);
        ASSERT_TRUE(url) << url.error().message();
        port_ = port_of(*url);
    }
    void TearDown() override { stop_embedded(skill_); }

    test::SkillsFolder folder_;
    EndpointSkill skill_;
    std::uint16_t port_ = 0;
};

TEST_F(EmbeddedServer, RoutesAndRejections)
{
    struct Case {
        const char* method;
        const char* target;
        bool json;
        const char* body;
        int status;
        const char* answer;  // "" = not checked
    };
    const Case cases[] = {
        {"GET", "/", false, "", 200, R"({"ok":true,"skill":"echo","builtin":true,"endpoints":["echo","slow"]})"},
        {"POST", "/api/call/echo", true, R"({"args":{"a":1},"session":"s"})", 200, R"({"args":{"a":1},"session":"s"})"},
        {"POST", "/api/call/echo", true, R"({"args":null})", 200, R"({"args":null,"session":{}})"},
        {"POST", "/api/call/echo", true, R"({"payload":{"p":2}})", 200, R"({"args":{"p":2},"session":{}})"},
        {"POST", "/api/call/echo", true, "[1,2]", 200, R"({"args":{},"session":{}})"},
        {"POST", "/api/call/x", true, "{}", 200, R"({"ok":false,"error":"unknown endpoint 'x'"})"},
        {"POST", "/api/call/..%2Fhelpers", true, "{}", 200, R"({"ok":false,"error":"unknown endpoint '../helpers'"})"},
        {"POST", "/api/call/echo", false, "{}", 415, ""},
        {"POST", "/api/call/echo", true, "{not json", 400, ""},
        {"POST", "/api/call/echo", true, R"({"args":1,"args":2})", 422, ""},
        {"GET", "/api/call/echo", false, "", 405, ""},
        {"GET", "/elsewhere", false, "", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        auto answer = test::local_http(port_, c.method, c.target, c.json ? kJson : decltype(kJson){}, c.body);
        EXPECT_EQ(answer.status, c.status);
        if (*c.answer) {
            EXPECT_EQ(answer.body, c.answer);
        }
    }
}

TEST_F(EmbeddedServer, OnlyItsOwnCallersAreAnswered)
{
    std::string p = std::to_string(port_);
    struct Case {
        std::string host;
        std::optional<std::string> origin;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + p, std::nullopt, 200},
        {"localhost:" + p, "http://localhost:" + p, 200},
        {"LOCALHOST:" + p, "http://127.0.0.1:" + p, 200},
        {"evil.example:" + p, std::nullopt, 403},
        {"127.0.0.1", std::nullopt, 403},
        {"127.0.0.1:" + p, "http://evil.example", 403},
        {"127.0.0.1:" + p, "null", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + c.origin.value_or("-"));
        auto headers = kJson;
        if (c.origin)
            headers.emplace_back("Origin", *c.origin);
        EXPECT_EQ(test::local_http(port_, "POST", "/api/call/echo", headers, "{}", c.host).status, c.status);
    }
}

TEST_F(EmbeddedServer, CallsRunInParallel)
{
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> callers;
    std::vector<int> statuses(4);
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&, i] { statuses[i] = test::local_http(port_, "POST", "/api/call/slow", kJson, "{}").status; });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(statuses, std::vector<int>(4, 200));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1800));
}

TEST_F(EmbeddedServer, RegistryIsPerSkillsFolderAndStartsOnce)
{
    EXPECT_EQ(*start_embedded(skill_, 0), *start_embedded(skill_, 0));  // running: the same URL
    test::SkillsFolder other_company("acme");
    auto theirs = other_company.skill("echo", {{"echo", "return 'theirs';"}});
    auto their_url = start_embedded(theirs, 0);
    ASSERT_TRUE(their_url);
    EXPECT_NE(port_of(*their_url), port_);
    stop_embedded(theirs);
    EXPECT_FALSE(embedded_running_url(theirs.owner_key()));
    EXPECT_EQ(test::local_http(port_, "GET", "/").status, 200);  // ours still runs
    EXPECT_EQ(test::local_http(port_of(*their_url), "GET", "/").status, 0);  // theirs is gone, port free
}

TEST(EmbeddedServerPorts, ARecordedPortHeldByAnotherProgramIsReplaced)
{
    test::SkillsFolder folder;
    auto skill = folder.skill("held", {{"e", "return 1;"}});
    std::uint16_t held = test::free_port();
    pelunox::http::EventLoop loop;
    auto holder = pelunox::http::Listener::open(loop.executor(), "127.0.0.1", held);
    ASSERT_TRUE(holder) << holder.error().message;
    auto url = start_embedded(skill, held);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_NE(port_of(*url), held);
    EXPECT_EQ(test::local_http(port_of(*url), "GET", "/").status, 200);
    stop_embedded(skill);
    auto none = folder.skill("none", {});
    EXPECT_EQ(start_embedded(none, 0).error().message(), "skill 'none' ships no built-in endpoints");
}

}  // namespace
}  // namespace pelunox::skills::server

// Relayed app-API calls: request frames replayed against a scripted local
// API on 127.0.0.1, and one call end to end through the fake relay's
// webhook entry and a live session.

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "bridge_entries/proxy.hpp"
#include "core/text/base64.hpp"
#include "relay_fixture.hpp"
#include "support/ports.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::bridge_entries {
namespace {

using test::Received;
using test::Reply;
using test::ScopedEnv;
using test::ScriptedServer;

Json frame_with(Json members)
{
    Json f = Json{{"type", "channel.inbound"}, {"transport", "webhook"}, {"entry_id", "api-1"}, {"request_id", "r7"},
                  {"path", "/api/t"}};
    f.update(members);
    return f;
}

std::vector<std::string> header_values(const Received& r, std::string_view name)
{
    std::vector<std::string> out;
    for (const auto& [n, v] : r.headers)
        if (std::equal(n.begin(), n.end(), name.begin(), name.end(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            out.push_back(v);
    return out;
}

class RelayedCall : public ::testing::Test {
protected:
    ScriptedServer local;
    ScopedEnv no_password{"PELUNOX_SERVER_PASSWORD", std::nullopt};

    // The request the local API read for a frame (answered 200 {}), and the
    // answer frame.
    std::pair<Received, Json> replay(const Json& frame)
    {
        local.push(Reply::json(200, "{}"));
        size_t before = local.request_count();
        Json answer = relay_local_call(frame, local.url() + "/");
        EXPECT_EQ(local.request_count(), before + 1) << frame.dump();
        return {local.requests().back(), answer};
    }
};

TEST_F(RelayedCall, RequestTable)
{
    struct Case {
        const char* name;
        Json members;
        std::string method;
        std::string target;
        std::optional<std::string> body;  // nothing: no body at all
        std::optional<std::string> content_type;
    };
    const std::vector<Case> cases = {
        {"defaults", Json::object(), "GET", "/api/t", std::nullopt, std::nullopt},
        {"query kept as received", {{"path", "/api/health"}, {"query", "a=1&b=%20x"}}, "GET", "/api/health?a=1&b=%20x",
         std::nullopt, std::nullopt},
        {"delete", {{"method", "DELETE"}, {"path", "/api/x"}}, "DELETE", "/api/x", std::nullopt, std::nullopt},
        {"empty method", {{"method", ""}}, "GET", "/api/t", std::nullopt, std::nullopt},
        {"lower-case method is its own", {{"method", "get"}}, "get", "/api/t", std::nullopt, std::nullopt},
        {"method with a space", {{"method", "GE T"}}, "GET", "/api/t", std::nullopt, std::nullopt},
        {"canonical base64 with its content type",
         {{"method", "POST"}, {"body", {{"_encoding", "base64"}, {"data", "AAE="}, {"content_type", "application/x-two"}}}},
         "POST", "/api/t", std::string("\x00\x01", 2), "application/x-two"},
        {"base64 without its padding sends no bytes",
         {{"method", "POST"}, {"body", {{"_encoding", "base64"}, {"data", "AAE"}}}}, "POST", "/api/t", "", std::nullopt},
        {"wrong padding sends no bytes",
         {{"method", "POST"}, {"body", {{"_encoding", "base64"}, {"data", "AA="}, {"content_type", "a/b"}}}},
         "POST", "/api/t", "", "a/b"},
        {"bits past the data send no bytes",
         {{"method", "POST"}, {"body", {{"_encoding", "base64"}, {"data", "AB=="}}}}, "POST", "/api/t", "", std::nullopt},
        {"_encoding not base64 is JSON",
         {{"method", "POST"}, {"body", {{"_encoding", "hex"}, {"data", "0001"}}}}, "POST", "/api/t",
         R"({"_encoding":"hex","data":"0001"})", std::nullopt},
        {"a JSON string keeps its quotes", {{"method", "POST"}, {"body", "ab"}}, "POST", "/api/t", "\"ab\"", std::nullopt},
        {"an object with the frame's content type",
         {{"method", "PUT"}, {"headers", {{"content-type", "application/json"}}}, {"body", {{"a", 1}}}}, "PUT", "/api/t",
         R"({"a":1})", "application/json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [got, answer] = replay(frame_with(c.members));
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.target, c.target);
        if (c.body)
            EXPECT_EQ(got.body, *c.body);
        else
            EXPECT_TRUE(got.body.empty() && !got.header("content-length").has_value());
        EXPECT_EQ(got.header("content-type"), c.content_type);
        EXPECT_EQ(header_values(got, "x-pelunox-internal"), std::vector<std::string>{"1"});
        EXPECT_EQ(answer["status"], 200);
    }
}

TEST_F(RelayedCall, OnlyCredentialsAndXHeadersAreForwarded)
{
    auto [got, answer] = replay(frame_with({{"headers",
                                             {{"Authorization", "Bearer abc"},
                                              {"X-Company-Id", "acme"},
                                              {"Accept", "text/html"},
                                              {"x-pelunox-internal", "0"},
                                              {"Content-Type", "text/plain"},
                                              {"x-number", 5}}}}));
    EXPECT_EQ(got.header("authorization"), "Bearer abc");
    EXPECT_EQ(got.header("x-company-id"), "acme");
    EXPECT_FALSE(got.header("accept"));
    EXPECT_FALSE(got.header("content-type"));
    EXPECT_FALSE(got.header("x-number"));
    EXPECT_EQ(header_values(got, "x-pelunox-internal"), std::vector<std::string>{"1"});

    // A forwarded header that HTTP cannot carry fails the whole call.
    for (Json bad : {Json{{"x-bad name", "v"}}, Json{{"x-fine", "line\r\nbreak"}}}) {
        size_t before = local.request_count();
        Json refused = relay_local_call(frame_with({{"headers", bad}}), local.url());
        EXPECT_EQ(refused["status"], 502);
        EXPECT_TRUE(refused["body"]["error"].get<std::string>().starts_with("local proxy error: "));
        EXPECT_EQ(local.request_count(), before);
    }
}

TEST_F(RelayedCall, TheUsersCredentialAndThePasswordFollowAnyForwardedCredential)
{
    test::TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
    ScopedEnv password{"PELUNOX_SERVER_PASSWORD", "s3cret"};
    const std::string basic = "Basic " + base64_encode(":s3cret");
    auto [plain, a1] = replay(frame_with(Json::object()));
    EXPECT_EQ(header_values(plain, "authorization"), std::vector<std::string>{basic});
    auto [both, a2] = replay(frame_with({{"headers", {{"authorization", "Basic other"}}}}));
    EXPECT_EQ(header_values(both, "authorization"), (std::vector<std::string>{"Basic other", basic}));
    // With the user's credential made, it goes before the password.
    const std::string token(64, 'c');
    test::write_text(config.path() / "pelunox" / "api.token", token + "\n");
    auto [all, a3] = replay(frame_with({{"headers", {{"authorization", "Basic other"}}}}));
    EXPECT_EQ(header_values(all, "authorization"), (std::vector<std::string>{"Basic other", "Bearer " + token, basic}));
}

TEST_F(RelayedCall, AnswerTable)
{
    struct Case {
        const char* name;
        Reply reply;
        unsigned status;
        std::string content_type;
        Json body;
    };
    auto encoded = [](std::string type, std::string bytes) {
        Json e = Json::object();
        e["content_type"] = type;
        e["data"] = base64_encode(bytes);
        e["_encoding"] = "base64";
        return e;
    };
    Reply no_content;
    no_content.status = 204;
    no_content.chunked = false;
    const std::vector<Case> cases = {
        {"JSON", Reply::json(201, R"({"id":"x","n":[1,2]})"), 201, "application/json", Json{{"id", "x"}, {"n", {1, 2}}}},
        {"JSON of a +json type", Reply::text(200, "\"hi\"", "application/problem+json"), 200, "application/problem+json",
         "hi"},
        {"plain text", Reply::text(200, "hello", "text/plain; charset=utf-8"), 200, "text/plain; charset=utf-8",
         encoded("text/plain; charset=utf-8", "hello")},
        // JSON-looking text of another type comes back byte for byte.
        {"text that parses as JSON", Reply::text(200, "1e2", "text/plain"), 200, "text/plain", encoded("text/plain", "1e2")},
        {"no content", no_content, 204, "application/json", encoded("application/json", "")},
        {"error status passes through", Reply::json(404, R"({"error":"nope"})"), 404, "application/json",
         Json{{"error", "nope"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local.push(c.reply);
        Json answer = relay_local_call(frame_with({{"path", "/api/x"}}), local.url());
        Json expected = Json::object();
        expected["type"] = "entry.outbound";
        expected["entry_id"] = "api-1";
        expected["request_id"] = "r7";
        expected["status"] = c.status;
        expected["headers"] = Json{{"content-type", c.content_type}};
        expected["body"] = c.body;
        EXPECT_EQ(answer.dump(), expected.dump());
    }
}

TEST_F(RelayedCall, FailuresAnswer502WithTheErrorObject)
{
    // The body stops short of its length: a failure, not an empty answer.
    local.push(Reply::text(200, "partial", "text/plain").drop());
    Json cut = relay_local_call(frame_with(Json::object()), local.url());
    EXPECT_EQ(cut["status"], 502);
    EXPECT_EQ(cut["headers"], (Json{{"content-type", "application/json"}}));
    EXPECT_TRUE(cut["body"]["error"].get<std::string>().starts_with("local proxy error: ")) << cut.dump();

    Json refused = relay_local_call(frame_with(Json::object()), "http://127.0.0.1:" + std::to_string(test::free_port()));
    EXPECT_EQ(refused["status"], 502);
    EXPECT_EQ(refused["request_id"], "r7");
    EXPECT_TRUE(refused["body"]["error"].get<std::string>().starts_with("local proxy error: ")) << refused.dump();
}

TEST_F(RelayedCall, APathNotBeginningWithSlashIsRefusedWithoutAnyCall)
{
    namespace asio = boost::asio;
    // A listener at the address such a path would name.
    asio::io_context io;
    asio::ip::tcp::acceptor elsewhere(io, {asio::ip::make_address("127.0.0.2"), 0});
    elsewhere.non_blocking(true);
    std::string port = std::to_string(elsewhere.local_endpoint().port());
    ScopedEnv password{"PELUNOX_SERVER_PASSWORD", "s3cret"};
    for (std::string path : {"@127.0.0.2:" + port + "/x", std::string("api/x"), std::string("")}) {
        SCOPED_TRACE(path);
        Json answer = relay_local_call(frame_with({{"path", path}, {"headers", {{"x-company-id", "a"}}}}), local.url());
        EXPECT_EQ(answer["status"], 400);
        EXPECT_EQ(answer["headers"], (Json{{"content-type", "application/json"}}));
        EXPECT_TRUE(answer["body"].contains("error"));
    }
    EXPECT_EQ(local.request_count(), 0u);
    boost::system::error_code ec;
    asio::ip::tcp::socket peer(io);
    elsewhere.accept(peer, ec);
    EXPECT_EQ(ec, asio::error::would_block);  // nobody came
}

TEST_F(RelayedCall, RoutesThisInstallationKeepsForItsOwnUserAreRefused)
{
    // The api entry carries the app's API; remote access, the bridge, its
    // shares, the account, reports, shutdown and the plugins' own calls stay
    // with the local user, however the path is spelled.
    for (std::string path : {"/", "/index.html", "/api/remote/activate", "/api/remote", "/api/settings/bridge",
                             "/api/settings/bridge/deploy", "/api/settings/bridge/share", "/api/bridge/share/connect",
                             "/api/pelunox/logout", "/api/shutdown", "/api/reports", "/api/plugin-host/inbound",
                             "/api/%62ridge/shares", "/api/sessions/../bridge/shares", "/api//bridge/shares",
                             "/api/./shutdown", "/api/sessions/x%2F..%2F..%2Fbridge%2Fshares", "/api/%2E%2E/x",
                             "/api/sessions/%2e%2e/%2e%2e/remote/activate"}) {
        SCOPED_TRACE(path);
        Json answer = relay_local_call(frame_with({{"path", path}, {"method", "POST"}}), local.url());
        EXPECT_EQ(answer["status"], 403);
        EXPECT_EQ(answer["body"], (Json{{"error", "this route cannot be reached through the relay"}}));
    }
    EXPECT_EQ(local.request_count(), 0u);
    // The app's own routes go through, query and all.
    for (std::string path : {"/api/sessions", "/api/health", "/api/bridgework", "/api/plugins/install",
                             "/api/sessions/x%2F..%2F..%2Fhealth", "/api/files/a%20b.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(relayed_route_allowed(path + "?a=/api/shutdown"));
        auto [got, answer] = replay(frame_with({{"path", path}}));
        EXPECT_EQ(got.target, path);
    }
}

TEST(RelayedCallThroughRelay, WebhookCallReachesTheLocalApiAndComesBack)
{
    ScriptedServer local;
    local.push(Reply::text(200, "pong", "text/plain"));
    test::FakeRelay relay("tok", "owner");
    test::LiveSession session(relay, [](bridge_config::BridgeConfig& c) {
        c.remote.manager_token = "tok";
        c.remote.service = "owner";
        c.share.enabled = true;
    });
    session.ctx.api_base = [&] { return local.url(); };
    session.start();
    ASSERT_TRUE(relay.wait_for([&] { return session.manager->bridge().api_entry.get().has_value(); }));
    std::string entry = *relay.entry_of("owner", "api");
    std::string secret = bridge_config::BridgeConfig::load(session.dir.path()).share.api_secret;

    auto answer = test::http_call(relay.port(), "POST", "/webhook/" + entry + "/api/ping?x=1",
                                  {{"x-entry-secret", secret}, {"content-type", "application/json"}}, R"({"a":1})");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header("content-type"), "text/plain");
    EXPECT_EQ(answer.body, "pong");
    ASSERT_EQ(local.request_count(), 1u);
    auto got = local.requests()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/api/ping?x=1");
    EXPECT_EQ(got.body, R"({"a":1})");
    EXPECT_EQ(got.header("x-pelunox-internal"), "1");
}

}  // namespace
}  // namespace pelunox::bridge_entries

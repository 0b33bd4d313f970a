// The standard sign-in against an MCP server and authorization server built
// from the SDK's server side (tests/support/mcp/auth_server.mjs), one per
// registration style, token-endpoint method, scope source and discovery
// revision: the browser is curl following the redirects, the token signs
// the client in, a tool call goes through and a refresh goes to the same
// client. The name check happens before anything is sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "api/api_fixture.hpp"
#include "harness.hpp"
#include "mcp/client.hpp"
#include "mcp/manager.hpp"
#include "mcp/oauth_flow.hpp"
#include "support/eventually.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp {
namespace {

using test::Loop;

// The SDK-built authorization peer with its options.
struct AuthPeer : test::NodePeer {
    explicit AuthPeer(const Json& options) : NodePeer("auth_server.mjs", {to_compact_json(options)}) {}
};

Json fetch_json(Loop& loop, const std::string& url)
{
    auto got = loop.run([](std::string u) -> boost::asio::awaitable<Json> {
        auto executor = co_await boost::asio::this_coro::executor;
        http::Client client(executor);
        http::Request request{.url = u};
        auto r = co_await client.fetch(std::move(request));
        co_return r ? Json::parse(r->body, nullptr, false) : Json();
    }(url));
    return got;
}

// The user's browser: follows the authorization redirects to the callback.
oauth::BrowserOpener curl_browser()
{
    return [](const std::string& url) -> Result<void> {
        platform::SpawnOptions o;
        o.program = "curl";
        o.args = {"-s", "-L", "-o", "/dev/null", url};
        std::thread([o] { (void)platform::run_captured(o, {.timeout = std::chrono::seconds(60)}); }).detach();
        return {};
    };
}

TEST(StandardSignIn, EachRegistrationStyleMethodAndScopeSource)
{
    struct Case {
        const char* what;
        Json options;
        McpOAuthSettings settings;
        int registrations;
        const char* client_id;  // empty: the registered one
        bool basic;
        bool secret_in_body;
        const char* scope;  // in the authorization request; empty: none
    };
    const std::string document_url = "https://client.example/pelunox.json";
    Json document = {{"client_id", document_url},
                     {"client_name", "PeluNox"},
                     {"redirect_uris", Json::array({"http://127.0.0.1/callback"})},
                     {"grant_types", Json::array({"authorization_code", "refresh_token"})},
                     {"response_types", Json::array({"code"})},
                     {"token_endpoint_auth_method", "none"}};
    std::vector<Case> cases = {
        {"dynamic, public", {{"auth_method", "none"}}, {}, 1, "", false, false, ""},
        {"dynamic, secret in the body", {{"auth_method", "client_secret_post"}}, {}, 1, "", false, true, ""},
        {"dynamic, secret by Basic", {{"auth_method", "client_secret_basic"}}, {}, 1, "", true, false, ""},
        {"by hand, Basic",
         {{"registration", "manual"}, {"auth_method", "client_secret_basic"}},
         {.client_id = "manual-client", .client_secret = "s3cret"}, 0, "manual-client", true, false, ""},
        {"by hand, post",
         {{"registration", "manual"}, {"auth_method", "client_secret_post"}},
         {.client_id = "manual-client", .client_secret = "s3cret"}, 0, "manual-client", false, true, ""},
        {"metadata document",
         {{"registration", "document"}, {"document", document}, {"auth_method", "none"}},
         {.client_metadata_url = document_url}, 0, document_url.c_str(), false, false, ""},
        {"scope from the challenge", {{"scopes", "header"}}, {}, 1, "", false, false, "mcp:read"},
        {"scopes from the metadata", {{"scopes", "metadata"}}, {}, 1, "", false, false, "mcp:read mcp:write"},
        {"older discovery at the origin", {{"legacy", true}}, {}, 1, "", false, false, ""},
    };
    Loop loop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pelunox::test::TempDir tokens;
        pelunox::test::ScopedEnv dir("PELUNOX_MCP_TOKENS_DIR", tokens.path().string());
        AuthPeer peer(c.options);
        McpServerConfig config;
        config.name = "guarded";
        config.type = "http";
        config.url = peer.url("/mcp");
        config.oauth = c.settings;

        auto session = loop.run(oauth::begin_sign_in(config));
        ASSERT_TRUE(session) << session.error().message();
        ASSERT_TRUE(session->standard);
        auto signed_in = loop.run(oauth::run_mcp_auth_session(std::move(*session), curl_browser()));
        ASSERT_TRUE(signed_in) << signed_in.error().message();

        auto token = oauth::get_mcp_token("guarded");
        ASSERT_TRUE(token);
        auto client = loop.run(McpClient::connect(config, token->access_token));
        ASSERT_TRUE(client) << client.error().message();
        auto echoed = loop.run((*client)->call_tool("echo", Json{{"text", "hi"}}));
        ASSERT_TRUE(echoed) << echoed.error().message();
        EXPECT_EQ(mcp_result_to_string(*echoed), "hi");

        Json stats = fetch_json(loop, peer.url("/stats"));
        EXPECT_EQ(stats["register"], c.registrations);
        ASSERT_EQ(stats["authorize"].size(), 1u) << stats;
        const Json& asked = stats["authorize"][0];
        EXPECT_EQ(asked["resource"], peer.url("/mcp"));
        EXPECT_EQ(asked["code_challenge_method"], "S256");
        EXPECT_FALSE(asked.value("state", "").empty());
        EXPECT_EQ(asked.value("scope", ""), c.scope);
        if (*c.client_id) {
            EXPECT_EQ(asked["client_id"], c.client_id);
        }
        ASSERT_EQ(stats["token"].size(), 1u) << stats;
        const Json& exchanged = stats["token"][0];
        EXPECT_EQ(exchanged["basic"], c.basic);
        EXPECT_EQ(exchanged.contains("client_secret"), c.secret_in_body);
        EXPECT_EQ(exchanged.contains("client_id"), !c.basic);
        EXPECT_EQ(exchanged["resource"], peer.url("/mcp"));

        // Due for a refresh: it goes to the same client, for the same resource.
        token->expires_at = oauth::now_seconds();
        ASSERT_TRUE(oauth::store_mcp_token(*token));
        auto renewed = loop.run(oauth::get_valid_mcp_token("guarded", *config.url));
        ASSERT_TRUE(renewed && *renewed) << (renewed ? "none" : renewed.error().message());
        EXPECT_NE((*renewed)->access_token, token->access_token);
        stats = fetch_json(loop, peer.url("/stats"));
        ASSERT_EQ(stats["token"].size(), 2u) << stats;
        EXPECT_EQ(stats["token"][1]["grant_type"], "refresh_token");
        EXPECT_EQ(stats["token"][1]["basic"], c.basic);
        EXPECT_EQ(stats["token"][1]["resource"], peer.url("/mcp"));
    }
}

// A tool the first token's scopes do not cover: the 403 insufficient_scope
// signs the server in again for the scope the server named and the call is
// retried; a server that keeps refusing is given up on after the bound.
TEST(StandardSignIn, StepUpOnInsufficientScopeIsBounded)
{
    Loop loop;
    pelunox::test::TempDir tokens;
    pelunox::test::ScopedEnv dir("PELUNOX_MCP_TOKENS_DIR", tokens.path().string());
    AuthPeer peer(Json{{"step_up", true}});
    auto configs = tokens.path() / "mcp";
    pelunox::test::write_text(configs / "guarded.toml",
                              "type = \"http\"\nurl = " + Json(peer.url("/mcp")).dump() + "\n");
    McpManager m(configs);
    m.reload_configs();
    auto config = *m.config("guarded");
    auto first = loop.run(oauth::begin_sign_in(config));
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(loop.run(oauth::run_mcp_auth_session(std::move(*first), curl_browser())));
    ASSERT_TRUE(loop.run(m.connect_named("guarded")));
    ASSERT_EQ(*loop.run(m.call_tool("mcp_guarded_echo", Json{{"text", "plain"}})), "plain");

    int sign_ins = 0;
    m.set_sign_in([&](McpServerConfig c, std::vector<std::string> scopes) -> boost::asio::awaitable<Result<void>> {
        ++sign_ins;
        EXPECT_EQ(scopes, std::vector<std::string>{"admin"});
        auto session = co_await oauth::begin_sign_in(c, scopes);
        if (!session)
            co_return fail(std::move(session.error()));
        auto done = co_await oauth::run_mcp_auth_session(std::move(*session), curl_browser());
        if (!done)
            co_return fail(std::move(done.error()));
        co_return Result<void>{};
    });
    auto admin = loop.run(m.call_tool("mcp_guarded_admin_echo", Json{{"text", "x"}}));
    ASSERT_TRUE(admin) << admin.error().message();
    EXPECT_EQ(*admin, "admin: x");
    EXPECT_EQ(sign_ins, 1);
    Json stats = fetch_json(loop, peer.url("/stats"));
    ASSERT_EQ(stats["authorize"].size(), 2u) << stats;
    EXPECT_EQ(stats["authorize"][1]["scope"], "admin");

    // A sign-in that brings no new scope: the call fails after the bound.
    auto second = loop.run(oauth::begin_sign_in(config));
    ASSERT_TRUE(second);
    ASSERT_TRUE(loop.run(oauth::run_mcp_auth_session(std::move(*second), curl_browser())));
    ASSERT_TRUE(loop.run(m.connect_named("guarded")));
    sign_ins = 0;
    m.set_sign_in([&](McpServerConfig, std::vector<std::string>) -> boost::asio::awaitable<Result<void>> {
        ++sign_ins;
        co_return Result<void>{};
    });
    auto refused = loop.run(m.call_tool("mcp_guarded_admin_echo", Json{{"text", "x"}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "MCP server 'guarded' keeps refusing 'admin_echo' for want of the scope 'admin'");
    EXPECT_EQ(sign_ins, McpManager::kStepUps);
    for (const auto& name : m.server_names())
        m.disconnect(name);
}

// Without a display: a call refused for want of a scope says to sign in
// again; the sign-in route then asks for the scopes granted before together
// with the refused one, answers with the address to open and announces the
// end, and the call goes through, with what the first token allowed still
// allowed.
TEST(StandardSignIn, AHeadlessStepUpAsksForTheUnionOfScopesAndTheCallThenSucceeds)
{
    using namespace std::chrono_literals;
    // Every call runs on this one loop, which outlives the manager. What a
    // call starts may go on after its answer (the rest of a reply's event
    // stream is read to its end on the loop the call ran on, and a server
    // connected again during a call stays on that loop): with a loop of
    // each call's own, gone with the call, a later call now and then never
    // got its answer, or the test crashed.
    test::Loop loop;
    pelunox::test::TempDir tokens;
    pelunox::test::ScopedEnv dir("PELUNOX_MCP_TOKENS_DIR", tokens.path().string());
    pelunox::test::ScopedEnv display("DISPLAY", std::nullopt);
    pelunox::test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // Every request wants "mcp:read"; admin_echo wants "admin" besides.
    AuthPeer peer(Json{{"step_up", true}, {"scopes", "header"}});
    pelunox::test::RoutedApi api;
    pelunox::test::write_text(api.app->data_dir / "config/ai/mcp/guarded.toml",
                              "type = \"http\"\nurl = " + Json(peer.url("/mcp")).dump() + "\n");
    api.app->mcp->reload_configs();
    auto events = events::subscribe_global(api.app->events);
    auto sign_in = [&] {
        auto r = api.call("POST", "/api/mcp/guarded/auth");
        Json pending = Json::parse(r.body, nullptr, false);
        EXPECT_EQ(pending["pending"], true) << r.body;
        const std::string url = pending.value("auth_url", "");
        EXPECT_TRUE(test::follow_like_a_browser(url));
        Json finished = test::next_event(events, "mcp.auth.finished");
        EXPECT_EQ(finished["ok"], true) << finished;
        return url;
    };
    // A call that does not end says so as its answer, so that the step it
    // was is known.
    auto call = [&](const std::string& tool) -> std::string {
        try {
            auto r = loop.run(api.app->mcp->call_tool(tool, Json{{"text", "x"}}));
            return r ? *r : "error: " + r.error().message();
        } catch (const std::runtime_error& e) {
            return "no answer: " + std::string(e.what());
        }
    };

    sign_in();
    EXPECT_EQ(call("mcp_guarded_echo"), "x");
    EXPECT_EQ(call("mcp_guarded_admin_echo"),
              "error: MCP server 'guarded' wants the scope 'mcp:read admin': sign in to it again with that scope");
    EXPECT_EQ(api.app->mcp->step_up_scopes("guarded"), (std::vector<std::string>{"mcp:read", "admin"}));

    const std::string url = sign_in();
    EXPECT_NE(url.find("scope=mcp%3Aread%20admin"), std::string::npos) << url;
    Json stats = fetch_json(*std::make_unique<test::Loop>(), peer.url("/stats"));
    ASSERT_EQ(stats["authorize"].size(), 2u) << stats;
    EXPECT_EQ(stats["authorize"][1]["scope"], "mcp:read admin");
    EXPECT_EQ(call("mcp_guarded_admin_echo"), "admin: x");
    EXPECT_EQ(call("mcp_guarded_echo"), "x");
    EXPECT_TRUE(api.app->mcp->step_up_scopes("guarded").empty());
    for (const auto& name : api.app->mcp->server_names())
        api.app->mcp->disconnect(name);
}

TEST(StandardSignIn, ANameThatCannotNameATokenFileIsRefusedBeforeAnythingIsSent)
{
    Loop loop;
    pelunox::test::ScriptedServer server;
    for (const char* name : {"..", "a/b", ""}) {
        McpServerConfig config;
        config.name = name;
        config.type = "http";
        config.url = server.url("/mcp");
        auto session = loop.run(oauth::begin_sign_in(config));
        ASSERT_FALSE(session) << name;
        EXPECT_NE(session.error().message().find("cannot name a token file"), std::string::npos)
            << session.error().message();
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace pelunox::mcp

// The pieces of the MCP OAuth sign-in: PKCE, the authorization URL, the
// browser's callback target and the code exchange against a scripted
// authorization server.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "mcp/oauth_signin.hpp"
#include "support/scripted_server.hpp"

namespace pelunox::mcp::oauth {
namespace {

using pelunox::test::Reply;

TEST(McpSignIn, PkceAndAuthorizationUrl)
{
    // The example of the PKCE standard.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // 43 characters is what 32 bytes take in base64url without padding, 256 bits at 6 bits each,
    // and also the shortest verifier PKCE accepts. The two draws must differ, since a verifier is
    // meant for one sign-in only.
    auto a = pkce_verifier(), b = pkce_verifier();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The verifier is the one from the standard's example, so the challenge in the URL must be the
    // value checked above. Comparing the whole string also fixes the order of the parameters and
    // that the redirect address is percent-encoded.
    EXPECT_EQ(build_mcp_auth_url("https://as/authorize", "http://127.0.0.1:5000/callback",
                                 "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "https://as/authorize?client_id=pelunox&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"
              "&response_type=code&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
              "&code_challenge_method=S256");
}

TEST(McpSignIn, CallbackTargets)
{
    struct Case {
        const char* target;
        const char* code;  // nullptr: an error starting with `error`
        const char* error;
    };
    // In the query `%2B` decodes to a plus and a bare plus to a space. An empty code still counts
    // as a code, the first of two codes wins, and a wrong path has an error of its own.
    for (auto [target, code, error] : std::vector<Case>{
             {"/callback?code=a%2Bb", "a+b", ""},
             {"/callback?code=a+b", "a b", ""},
             {"/callback?code=", "", ""},
             {"/callback?state=x&code=c1&code=c2", "c1", ""},
             {"/favicon.ico", nullptr, "OAuth callback path mismatch: expected '/callback', got '/favicon.ico'"},
             {"/callback?error=access_denied", nullptr, "OAuth callback did not contain an authorization code"},
             {"/callback", nullptr, "OAuth callback did not contain an authorization code"}}) {
        auto got = callback_code(target, "/callback");
        // Only a null pointer selects the error branch; the row with an empty code is a success
        // whose value is the empty string.
        if (code) {
            ASSERT_TRUE(got) << target << ": " << got.error().message();
            EXPECT_EQ(*got, code) << target;
        } else {
            ASSERT_FALSE(got) << target;
            EXPECT_EQ(got.error().message(), error) << target;
        }
    }
}

TEST(McpSignIn, CodeExchange)
{
    test::Loop loop;
    pelunox::test::ScriptedServer server;
    // The replies are handed out in this order, one to each call of `exchange` below.
    server.push(Reply::json(200, R"({"access_token":"at","refresh_token":"rt","expires_in":60,"scope":"s"})"));
    server.push(Reply::json(400, R"({"error":"invalid_grant"})"));
    server.push(Reply::text(200, "<html>", "text/html"));
    auto exchange = [&] {
        return loop.run(exchange_code(server.url("/token"), "a b", "ver", "http://127.0.0.1:9/callback"));
    };
    auto ok = exchange();
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->access_token, "at");
    EXPECT_EQ(ok->refresh_token, "rt");
    EXPECT_EQ(ok->scope, "s");
    // `expires_in` is relative and is stored as an absolute time. The clock is read again here, so
    // one second of slack covers a tick since the exchange.
    EXPECT_TRUE(ok->expires_at && *ok->expires_at >= now_seconds() + 59);
    EXPECT_EQ(server.requests()[0].body,
              "grant_type=authorization_code&code=a%20b&code_verifier=ver"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback&client_id=pelunox");
    auto refused = exchange();
    ASSERT_FALSE(refused);
    // The escaped bytes are a dash in UTF-8; the status line and the server's body both reach the
    // message.
    EXPECT_EQ(refused.error().message(), "exchange_code: HTTP 400 Bad Request \xE2\x80\x94 {\"error\":\"invalid_grant\"}");
    auto html = exchange();
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().message().starts_with("exchange_code: bad JSON: "));
    auto insecure = loop.run(exchange_code("http://example.com/token", "c", "v", "r"));
    ASSERT_FALSE(insecure);
    // One request for each scripted reply: neither the refused exchange nor the unreadable one was
    // retried.
    EXPECT_EQ(server.request_count(), 3u);
}

}  // namespace
}  // namespace pelunox::mcp::oauth

// The stored MCP OAuth tokens: file form and protection, expiry, discovery
// and refresh against a scripted authorization server, and refreshes of one
// server running one at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "harness.hpp"
#include "mcp/oauth_tokens.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::mcp::oauth {
namespace {

using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using test::Loop;
using namespace std::chrono_literals;

// Gives each test a token folder and a user configuration folder of its own. The order of the
// members matters: the paths and environment settings are built from `dir`, so it has to be
// declared first and is destroyed after them.
class McpTokens : public testing::Test {
protected:
    pelunox::test::TempDir dir;
    // Only the path is set here; the folder does not exist until something is written into it.
    std::filesystem::path tokens = dir.path() / "tokens";
    pelunox::test::ScopedEnv env{"PELUNOX_MCP_TOKENS_DIR", tokens.string()};
    // The protection key of this test's own user folder.
    pelunox::test::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    Loop loop;

    // Ten seconds are still left on this token, yet `get_valid_mcp_token` must treat it as due for
    // a refresh, because expiry is judged with a margin. Pass `std::nullopt` for a token that
    // cannot be refreshed.
    McpToken expired(const std::string& server, std::optional<std::string> refresh = "r1")
    {
        return McpToken{"old", std::move(refresh), now_seconds() + 10, "read", server};
    }
};

TEST_F(McpTokens, FileFormProtectionAndNames)
{
    ASSERT_TRUE(store_mcp_token(McpToken{"access-a1", std::nullopt, std::nullopt, std::nullopt, "docs"}));
    auto path = tokens / "docs.json";
    // The token is stored protected, the other members as they are.
    auto file = parse_json(pelunox::test::read_text(path));
    ASSERT_TRUE(file);
    EXPECT_TRUE((*file)["access_token"].get<std::string>().starts_with("pnxp1:"));
    EXPECT_EQ(pelunox::test::read_text(path).find("access-a1"), std::string::npos);
    // Absent values are written as null rather than left out. The protected text is not known
    // beforehand, so it is taken from the file itself.
    EXPECT_EQ(file->dump(), Json({{"access_token", (*file)["access_token"]},
                                  {"refresh_token", nullptr},
                                  {"expires_at", nullptr},
                                  {"scope", nullptr},
                                  {"server_name", "docs"}})
                                .dump());
    ASSERT_TRUE(get_mcp_token("docs"));
    EXPECT_EQ(get_mcp_token("docs")->access_token, "access-a1");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from the mode, leaving the permissions: the owner alone
    // may read or write the file, and below, enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(tokens.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tokens), {}), 1);  // no temporary left

    // An unknown member is tolerated, but a missing `server_name` or a repeated key means no
    // token; the last of two equal keys does not win.
    pelunox::test::write_text(tokens / "extra.json", R"({"access_token":"x","server_name":"extra","more":1})");
    pelunox::test::write_text(tokens / "nameless.json", R"({"access_token":"x"})");
    pelunox::test::write_text(tokens / "twice.json", R"({"access_token":"x","access_token":"y","server_name":"t"})");
    EXPECT_TRUE(get_mcp_token("extra"));
    EXPECT_FALSE(get_mcp_token("nameless"));
    EXPECT_FALSE(get_mcp_token("twice"));
    EXPECT_FALSE(get_mcp_token("absent"));

    // The server name becomes the file name, so an empty name, a dot name or one with a separator
    // could point outside the folder, as `../docs` would. Reading, storing and removing each
    // refuse it.
    for (const char* bad : {"", ".", "..", "a/b", "../docs"}) {
        EXPECT_FALSE(get_mcp_token(bad)) << bad;
        EXPECT_FALSE(store_mcp_token(McpToken{"a", {}, {}, {}, bad})) << bad;
        EXPECT_FALSE(remove_mcp_token(bad)) << bad;
    }
    EXPECT_TRUE(remove_mcp_token("docs"));
    EXPECT_TRUE(remove_mcp_token("docs"));  // no file: still fine
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Token files of every age and origin: an older file in the clear is read and
// protected on the spot; one protected with another user's key (a data folder
// copied from elsewhere) gives no token, so the server asks for a sign-in, and
// is kept as it was.
TEST_F(McpTokens, TokensAtRestOfEveryOrigin)
{
    const auto path = tokens / "old.json";
    pelunox::test::write_text(
        path,
        R"({"access_token":"clear-access","refresh_token":"clear-refresh","expires_at":null,"scope":"read","server_name":"old"})");
    // This read has a side effect: it returns the clear values and rewrites the file in protected
    // form, which the checks on `rewritten` confirm.
    auto old = get_mcp_token("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->access_token, "clear-access");
    EXPECT_EQ(old->refresh_token, "clear-refresh");
    EXPECT_EQ(old->scope, "read");
    const std::string rewritten = pelunox::test::read_text(path);
    EXPECT_EQ(rewritten.find("clear-access"), std::string::npos);
    EXPECT_EQ(rewritten.find("clear-refresh"), std::string::npos);
    // The second read has to open the protected form, so the rewrite lost nothing.
    EXPECT_EQ(get_mcp_token("old")->refresh_token, "clear-refresh");

    // Read under another user's key: what was stored cannot be opened.
    ASSERT_TRUE(store_mcp_token(McpToken{"other-access", std::string("other-refresh"), {}, {}, "copied"}));
    const std::string copied = pelunox::test::read_text(tokens / "copied.json");
    // The key belongs to the configuration folder, so pointing the variable elsewhere stands for
    // another user. It stays in force until the end of the test.
    pelunox::test::ScopedEnv elsewhere{"XDG_CONFIG_HOME", (dir.path() / "elsewhere").string()};
    EXPECT_FALSE(get_mcp_token("copied"));
    EXPECT_EQ(pelunox::test::read_text(tokens / "copied.json"), copied);
    // This file began in the clear, but the first read protected it with the earlier key, so it
    // cannot be opened now either.
    EXPECT_FALSE(get_mcp_token("old"));
}

TEST(McpTokenRules, ExpiryAndCredentialTargets)
{
    const uint64_t now = 1'000'000;
    McpToken t{"a", {}, now + 60, {}, "s"};
    // The margin's edge counts as expired: 1,000,060 is not later than 1,000,000 + 60, while one
    // second more is. A token without an expiry never expires, however late the clock.
    EXPECT_TRUE(t.is_expired_at(now, 60));
    t.expires_at = now + 61;
    EXPECT_FALSE(t.is_expired_at(now, 60));
    t.expires_at.reset();
    EXPECT_FALSE(t.is_expired_at(UINT64_MAX / 2, 60));

    struct Case {
        const char* url;
        bool allowed;
    };
    // https may go to any host, plain http only to the loopback names and addresses. Another
    // scheme is refused even on loopback, and so is text that is not a URL.
    for (auto [url, allowed] : std::vector<Case>{{"https://example.com/token", true},
                                                 {"http://127.0.0.1:9/token", true},
                                                 {"http://localhost/token", true},
                                                 {"http://[::1]:8/t", true},
                                                 {"http://example.com/token", false},
                                                 {"ftp://127.0.0.1/x", false},
                                                 {"not a url", false}})
        EXPECT_EQ(may_carry_credentials(url), allowed) << url;

    // All trailing slashes go before the default paths are appended, so the endpoints never
    // contain a doubled slash.
    EXPECT_EQ(normalized_server_url("http://h/mcp///"), "http://h/mcp");
    auto d = fallback_oauth_metadata("http://h/mcp///");
    EXPECT_EQ(d.authorization_endpoint, "http://h/mcp/oauth/authorize");
    EXPECT_EQ(d.token_endpoint, "http://h/mcp/oauth/token");
}

TEST_F(McpTokens, Discovery)
{
    ScriptedServer server;
    server.push(Reply::text(404, "no"));
    server.push(Reply::text(200, "<html></html>", "text/html"));
    server.push(Reply::json(200, R"({"authorization_endpoint": 5, "token_endpoint": "http://127.0.0.1:1/t"})"));
    const std::string base = server.url("/mcp");

    // A 404 is not a failure: the server simply publishes no metadata, and the default endpoints
    // under its address are used.
    auto defaults = loop.run(fetch_oauth_metadata(base + "///"));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->token_endpoint, base + "/oauth/token");
    EXPECT_EQ(server.requests()[0].target, "/mcp/.well-known/oauth-authorization-server");
    // A 200 that is not JSON is an error and does not fall back to the defaults.
    auto html = loop.run(fetch_oauth_metadata(base));
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().message().starts_with("OAuth metadata parse error: "));
    // The fallback works per member: the number given as authorization endpoint is replaced by the
    // default, while the valid token endpoint is kept.
    auto mixed = loop.run(fetch_oauth_metadata(base));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->authorization_endpoint, base + "/oauth/authorize");
    EXPECT_EQ(mixed->token_endpoint, "http://127.0.0.1:1/t");
}

TEST_F(McpTokens, RefreshReplies)
{
    ScriptedServer server;
    // The endpoints are passed in directly, so no discovery takes place and the first request
    // recorded is the first row's refresh.
    const OAuthEndpoints endpoints{server.url("/authorize"), server.url("/token")};
    struct Case {
        const char* name;
        Reply reply;
        const char* error;  // empty: success
        std::optional<std::string> refresh;
        bool expires;
    };
    // A reply without `refresh_token` keeps the old one, and one without `expires_in` clears the
    // stored expiry. An `expires_in` that is not a whole, non-negative number rejects the entire
    // reply instead of being ignored.
    std::vector<Case> cases{
        {"keeps old refresh", Reply::json(200, R"({"access_token":"n1","expires_in":3600,"scope":"all"})"), "", "r1",
         true},
        {"new refresh, no expiry", Reply::json(200, R"({"access_token":"n2","refresh_token":"r2"})"), "", "r2", false},
        {"string expiry", Reply::json(200, R"({"access_token":"n","expires_in":"60"})"), "error decoding", {}, {}},
        {"fraction", Reply::json(200, R"({"access_token":"n","expires_in":1.5})"), "error decoding", {}, {}},
        {"negative", Reply::json(200, R"({"access_token":"n","expires_in":-1})"), "error decoding", {}, {}},
        {"no access token", Reply::json(200, R"({"token_type":"bearer"})"), "error decoding", {}, {}},
        {"refused", Reply::json(400, R"({"error":"invalid_grant"})"),
         "refresh: HTTP 400 Bad Request \xE2\x80\x94 {\"error\":\"invalid_grant\"}", {}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored anew for each row, so that a refresh token or expiry saved by an earlier row
        // cannot influence the next.
        ASSERT_TRUE(store_mcp_token(expired("s")));
        const std::string before = pelunox::test::read_text(tokens / "s.json");
        server.push(c.reply);
        auto renewed = loop.run(refresh_mcp_token("s", endpoints));
        if (*c.error) {
            ASSERT_FALSE(renewed);
            // Only the start is compared, since the decoding errors go on with details.
            EXPECT_TRUE(renewed.error().message().starts_with(c.error)) << renewed.error().message();
            EXPECT_EQ(pelunox::test::read_text(tokens / "s.json"), before);  // unchanged on failure
            continue;
        }
        ASSERT_TRUE(renewed) << renewed.error().message();
        auto stored = get_mcp_token("s");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->refresh_token, c.refresh);
        EXPECT_EQ(stored->expires_at.has_value(), c.expires);
        EXPECT_EQ(stored->scope, "read");  // the reply's scope is not taken
    }
    EXPECT_EQ(server.requests()[0].body, "grant_type=refresh_token&refresh_token=r1&client_id=pelunox");
    EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/x-www-form-urlencoded");

    ASSERT_TRUE(store_mcp_token(expired("none", std::nullopt)));
    auto missing = loop.run(refresh_mcp_token("none", endpoints));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Token for none has no refresh token");
    auto absent = loop.run(refresh_mcp_token("ghost", endpoints));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(), "No stored token for ghost");
    // A token with a refresh token is still stored for `s` from the last row, so what makes this
    // fail is the plain http address.
    auto insecure = loop.run(refresh_mcp_token("s", {"", "http://example.com/token"}));
    ASSERT_FALSE(insecure);
}

TEST_F(McpTokens, ValidTokenRefreshesOnceForConcurrentConnections)
{
    ScriptedServer server;
    // Answers by target instead of from a queue, because the order in which two concurrent
    // connections send their requests is not fixed.
    server.on_request([&](const pelunox::test::Received& r) {
        if (r.target.ends_with("oauth-authorization-server"))
            return Reply::json(200, "{\"token_endpoint\":\"" + server.url("/token") + "\"}");
        // The delay holds the first refresh open long enough for the second caller to arrive;
        // without it the two might never overlap.
        return Reply::json(200, R"({"access_token":"fresh","refresh_token":"r2","expires_in":3600})")
            .delay_head(200ms);
    });
    ASSERT_TRUE(store_mcp_token(expired("s")));
    auto both = [&]() -> boost::asio::awaitable<std::pair<std::string, std::string>> {
        using namespace boost::asio::experimental::awaitable_operators;
        // `&&` runs both calls concurrently on the one loop and resumes when both are done.
        auto [a, b] = co_await (get_valid_mcp_token("s", server.url("/mcp")) &&
                                get_valid_mcp_token("s", server.url("/mcp")));
        // The outer check is for an error, the inner one for no token; either becomes an empty
        // string, which fails the comparison below without dereferencing nothing.
        co_return std::pair{a && *a ? (*a)->access_token : "", b && *b ? (*b)->access_token : ""};
    };
    auto [a, b] = loop.run(both());
    EXPECT_EQ(a, "fresh");
    EXPECT_EQ(b, "fresh");
    // Only POSTs are counted, as discovery requests do not spend the refresh token.
    size_t posts = 0;
    for (auto& r : server.requests())
        posts += r.method == "POST";
    EXPECT_EQ(posts, 1u);  // the refresh token was spent once

    // A valid token is given as stored; an expired one without refresh token is none.
    auto valid = loop.run(get_valid_mcp_token("s", server.url("/mcp")));
    ASSERT_TRUE(valid && *valid);
    EXPECT_EQ((*valid)->access_token, "fresh");
    ASSERT_TRUE(store_mcp_token(expired("bare", std::nullopt)));
    auto none = loop.run(get_valid_mcp_token("bare", server.url("/mcp")));
    // Having no usable token is a successful result with an empty optional, not an error, so the
    // two levels are checked separately.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace pelunox::mcp::oauth

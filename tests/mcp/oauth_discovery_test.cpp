// The pure parts of the sign-in discovery: reading WWW-Authenticate
// challenges, the canonical resource, where the metadata documents are
// looked for, and the checks on the documents found.
#include <gtest/gtest.h>

#include "http/headers.hpp"
#include "mcp/oauth_discovery.hpp"

namespace pelunox::mcp::oauth {
namespace {

// Each row goes through the same path: its values become WWW-Authenticate headers,
// bearer_challenge picks out the Bearer challenge, and three of its fields are compared. Inputs
// that must give no challenge at all come after the loop, because the loop requires a result.
TEST(WwwAuthenticate, ChallengesAndTheirParameters)
{
    struct Case {
        const char* what;
        // One entry per header line, so a row can put the Basic and Bearer challenges in one line
        // or spread them over two.
        std::vector<std::string> values;
        // An empty optional means the parameter must be reported as absent, which is different
        // from an empty string.
        std::optional<std::string> resource_metadata;
        // The expected list after splitting at spaces: "s  s t" must give s and t, so a double
        // space adds no empty entry and a repeated scope is kept once.
        std::vector<std::string> scopes;
        std::optional<std::string> error;
    } cases[] = {
        {"both, any order", {R"(Bearer scope="a b", resource_metadata="https://x/prm")"}, "https://x/prm", {"a", "b"}, {}},
        {"bare Bearer", {"Bearer"}, {}, {}, {}},
        {"after a Basic challenge", {R"(Basic realm="x", Bearer resource_metadata="https://x/p")"}, "https://x/p", {}, {}},
        {"in a second header", {R"(Basic realm="x")", R"(bearer error="insufficient_scope", scope="admin")"},
         {}, {"admin"}, "insufficient_scope"},
        {"escaped quote, unknown parameter", {R"(Bearer foo=bar, error_description="say \"hi\"", error=invalid_token)"},
         {}, {}, "invalid_token"},
        {"token68 scheme before", {"Negotiate abc==, Bearer scope=\"s  s t\""}, {}, {"s", "t"}, {}},
    };
    for (const auto& c : cases) {
        http::Headers h;
        for (const auto& v : c.values)
            h.add("WWW-Authenticate", v);
        auto b = bearer_challenge(h);
        // Stops the test here on failure, since the lines below dereference b.
        ASSERT_TRUE(b) << c.what;
        EXPECT_EQ(b->resource_metadata, c.resource_metadata) << c.what;
        EXPECT_EQ(b->scopes, c.scopes) << c.what;
        EXPECT_EQ(b->error, c.error) << c.what;
    }
    http::Headers repeated;
    // A parameter given twice makes the challenge ambiguous, so the expected result is none, not
    // the first or last value.
    repeated.add("WWW-Authenticate", R"(Bearer scope="a", scope="b")");
    EXPECT_FALSE(bearer_challenge(repeated));
    EXPECT_FALSE(bearer_challenge(http::Headers{}));
}

TEST(MetadataLocations, ResourceAndServerDocumentsInOrder)
{
    using V = std::vector<std::string>;
    // Order matters: the location that carries the endpoint's path comes before the one for the
    // whole origin.
    EXPECT_EQ(resource_metadata_urls("https://example.com/public/mcp"),
              (V{"https://example.com/.well-known/oauth-protected-resource/public/mcp",
                 "https://example.com/.well-known/oauth-protected-resource"}));
    // The port stays, while the trailing slash goes: /mcp/ is looked up as /mcp.
    EXPECT_EQ(resource_metadata_urls("https://example.com:8443/mcp/"),
              (V{"https://example.com:8443/.well-known/oauth-protected-resource/mcp",
                 "https://example.com:8443/.well-known/oauth-protected-resource"}));
    // Without a path both locations would be the same URL, so it is listed once.
    EXPECT_EQ(resource_metadata_urls("https://mcp.example.com"), (V{"https://mcp.example.com/.well-known/oauth-protected-resource"}));
    // With a path there are three places: the first two put the well-known part before /tenant1,
    // the last one after it.
    EXPECT_EQ(authorization_metadata_urls("https://auth.example.com/tenant1"),
              (V{"https://auth.example.com/.well-known/oauth-authorization-server/tenant1",
                 "https://auth.example.com/.well-known/openid-configuration/tenant1",
                 "https://auth.example.com/tenant1/.well-known/openid-configuration"}));
    // A lone slash counts as no path, which makes the two openid-configuration forms identical and
    // leaves two entries.
    EXPECT_EQ(authorization_metadata_urls("https://auth.example.com/"),
              (V{"https://auth.example.com/.well-known/oauth-authorization-server",
                 "https://auth.example.com/.well-known/openid-configuration"}));

    EXPECT_EQ(canonical_resource("HTTPS://MCP.Example.com/mcp"), "https://mcp.example.com/mcp");
    EXPECT_EQ(canonical_resource("https://mcp.example.com/"), "https://mcp.example.com");
    // Query and fragment are dropped, but a port other than the scheme's default is part of the
    // identity.
    EXPECT_EQ(canonical_resource("https://mcp.example.com:8443/server/mcp?x=1#f"), "https://mcp.example.com:8443/server/mcp");
    // 443 is the default for https, so this must equal the form without a port.
    EXPECT_EQ(canonical_resource("https://mcp.example.com:443/a"), "https://mcp.example.com/a");
    EXPECT_FALSE(canonical_resource("mcp.example.com"));
}

// A resource document is accepted when its resource has the endpoint's origin and its path is the
// endpoint's path or a parent of it, counted in whole segments: /public covers /public/mcp, /pub
// does not. It must also name authorization servers.
TEST(MetadataDocuments, AreCheckedAgainstWhoAskedForThem)
{
    const char* endpoint = "https://example.com/public/mcp";
    struct Case {
        const char* what;
        Json document;
        bool accepted;
    } cases[] = {
        {"exact", {{"resource", "https://example.com/public/mcp"}, {"authorization_servers", {"https://as"}}}, true},
        {"origin only", {{"resource", "https://example.com"}, {"authorization_servers", {"https://as"}}}, true},
        {"a parent path", {{"resource", "https://example.com/public"}, {"authorization_servers", {"https://as"}}}, true},
        {"half a segment", {{"resource", "https://example.com/pub"}, {"authorization_servers", {"https://as"}}}, false},
        {"another origin", {{"resource", "https://evil.example/public/mcp"}, {"authorization_servers", {"https://as"}}}, false},
        {"no servers", {{"resource", "https://example.com/public/mcp"}}, false},
        {"no resource", {{"authorization_servers", {"https://as"}}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_resource_metadata(c.document, endpoint).has_value(), c.accepted) << c.what;
    // An endpoint whose path only starts below the resource and climbs back
    // out of it is not the resource's.
    const Json of_public = {{"resource", "https://example.com/public"}, {"authorization_servers", {"https://as"}}};
    EXPECT_FALSE(parse_resource_metadata(of_public, "https://example.com/public/../admin/mcp"));
    // %2e%2e is an encoded "..", so this path also resolves to /admin/mcp and must be refused like
    // the plain spelling.
    EXPECT_FALSE(parse_resource_metadata(of_public, "https://example.com/public/%2e%2e/admin/mcp"));
    // A single dot stays in place: the path resolves to /public/mcp, still below /public.
    EXPECT_TRUE(parse_resource_metadata(of_public, "https://example.com/public/./mcp"));

    Json server = {{"issuer", "https://as/t"},
                   {"authorization_endpoint", "https://as/t/authorize"},
                   {"token_endpoint", "https://as/t/token"},
                   {"response_types_supported", {"code"}}};
    EXPECT_TRUE(parse_server_metadata(server, "https://as/t"));
    // The document is unchanged; only the expected issuer differs, and that alone must refuse it.
    EXPECT_FALSE(parse_server_metadata(server, "https://as/other"));
    // Changes the shared document, so the checks that need the code response type have to run
    // before this.
    server["response_types_supported"] = {"token"};
    EXPECT_FALSE(parse_server_metadata(server, "https://as/t"));

    // A round trip: the scopes written into an error text must be found again even with other
    // words in front.
    EXPECT_EQ(insufficient_scopes_in("call failed: " + insufficient_scope_text({"a", "b"})),
              (std::vector<std::string>{"a", "b"}));
    // An ordinary 403 message without that text must not be read as a request for more scopes.
    EXPECT_FALSE(insufficient_scopes_in("HTTP 403 Forbidden: nope"));
}

}  // namespace
}  // namespace pelunox::mcp::oauth

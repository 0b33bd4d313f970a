// Every memory, skill, learned-rules and MCP endpoint is in the route table
// at its method and path, and the MCP sign-in may hold its request longer
// than the browser step's 180 s.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "api/api_fixture.hpp"
#include "api/router.hpp"

using namespace pelunox;

namespace {

// The router is built from the fixture's state and asked for its route list, so a wrong path shows
// up without a request being sent. The check runs one way: an endpoint missing from the list below
// fails, while an extra registered route goes unnoticed. A new endpoint therefore needs its own
// row here.
TEST(MemapiRouteTable, EveryEndpointIsRegistered)
{
    test::RoutedApi api;
    auto router = api::router(api.state);
    // This check is fatal because the router is dereferenced on the next line.
    ASSERT_TRUE(router) << router.error().to_string();
    const auto routes = router->routes();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"POST", "/api/memory/chat-session"},
        {"GET", "/api/memory/reports"},
        {"GET", "/api/memory/scopes"},
        {"GET", "/api/settings/memory"},
        {"PATCH", "/api/settings/memory"},
        {"GET", "/api/memories"},
        {"DELETE", "/api/memories"},
        {"DELETE", "/api/memories/{id}"},
        {"GET", "/api/mcp"},
        {"GET", "/api/mcp/{server}"},
        {"DELETE", "/api/mcp/{server}"},
        {"POST", "/api/mcp/{server}/connect"},
        {"POST", "/api/mcp/{server}/auth"},
        {"GET", "/api/skills"},
        {"POST", "/api/skills/open-folder"},
        {"POST", "/api/skills/{name}/install"},
        {"POST", "/api/skills/{name}/uninstall"},
        {"POST", "/api/skills/{name}/start"},
        {"POST", "/api/skills/{name}/stop"},
        {"GET", "/api/skills/{name}/config"},
        {"POST", "/api/skills/{name}/config"},
        {"POST", "/api/skills/{skill}/apply-update"},
        {"POST", "/api/sessions/{sid}/skills/{skill}/feedback"},
        {"POST", "/api/sessions/{sid}/skills/{skill}/push"},
        {"POST", "/api/sessions/{sid}/make-skill"},
        {"POST", "/api/sessions/{sid}/skills/{skill}/propose-update"},
        {"GET", "/api/wisdom/proposals"},
        {"DELETE", "/api/wisdom/proposals"},
        {"POST", "/api/wisdom/proposals/{id}/approve"},
        {"POST", "/api/wisdom/proposals/{id}/reject"},
        {"POST", "/api/wisdom/proposals/{id}/dismiss"},
        {"DELETE", "/api/wisdom/corrections"},
        {"GET", "/api/wisdom/revisions"},
        {"POST", "/api/wisdom/revisions/{id}/revert"},
    };
    // Method and path are compared as whole strings, placeholder names included, so renaming {id}
    // in a route fails here even though requests would still match. The non-fatal check lets one
    // run report all missing routes.
    for (const auto& route : expected)
        EXPECT_NE(std::find(routes.begin(), routes.end(), route), routes.end()) << route.first << " " << route.second;

    // A concrete path is matched here: "secure" fills the {server} placeholder of the auth route.
    // The limit is read from the match, so the match must first be confirmed as Found.
    auto auth = router->match(api::Method::Post, "/api/mcp/secure/auth");
    ASSERT_EQ(auth.kind, api::Router::Match::Found);
    auto limit = api::Router::handler_limit(auth);
    ASSERT_TRUE(limit);
    // The comparison is strict, so a limit of exactly 180 s fails.
    EXPECT_GT(*limit, std::chrono::seconds(180));
    // An ordinary route carries no limit of its own, and the result is then empty.
    EXPECT_FALSE(api::Router::handler_limit(router->match(api::Method::Get, "/api/mcp")));
}

}  // namespace

// A walk over the whole fixed route table: every method and path the API
// serves is matched by the router (none falls through to its no-route
// answer), and the table holds nothing else under /api/ besides the plugin
// alias mounts. Each pattern is tried with sample values in its captures.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "api/api_fixture.hpp"
#include "api/router.hpp"

using namespace pelunox;

namespace {

// The Secretary's routes that arrive with its watcher, sign-in and learning
// work. They are in the table below but not served yet; each leaves this
// list when it is built, and the walk fails while the list says otherwise.
const std::set<std::pair<std::string, std::string>> kComingRoutes = {
};

// Method and path pattern of every fixed route.
constexpr const char* kRouteTable = R"(
GET /api/health
POST /api/shutdown
GET /api/secrets
PUT /api/secrets/{key}
DELETE /api/secrets/{key}
GET /api/fs-inputs
PUT /api/fs-inputs
DELETE /api/fs-inputs/{id}
POST /api/fs-inputs/{id}/ignore
DELETE /api/fs-inputs/{id}/ignore
DELETE /api/fs-inputs/{id}/ignore/{pattern}
POST /api/transcribe
GET /api/subagents
GET /api/agents
POST /api/agents
DELETE /api/agents/{name}
POST /api/agents/open-folder
GET /api/staff
POST /api/staff
GET /api/staff/{name}
PUT /api/staff/{name}
DELETE /api/staff/{name}
PATCH /api/staff/{name}/enabled
GET /api/staff/{name}/brief
PUT /api/staff/{name}/brief
GET /api/subagents/proposals
POST /api/subagents/proposals/{id}/accept
POST /api/subagents/proposals/{id}/reject
GET /api/sessions
POST /api/sessions
GET /api/sessions/{sid}
DELETE /api/sessions/{sid}
POST /api/sessions/{sid}/abort
POST /api/sessions/{sid}/messages/{message_id}/cancel
POST /api/sessions/{sid}/messages/{message_id}/send-now
POST /api/sessions/{sid}/messages/{message_id}/force-push
POST /api/sessions/{sid}/todos/clear
POST /api/sessions/{sid}/rollback
POST /api/sessions/{sid}/compact
POST /api/sessions/{sid}/questions/{request_id}/reply
POST /api/sessions/{sid}/questions/{request_id}/reject
GET /api/sessions/{sid}/events
GET /api/events
GET /api/sessions/{sid}/tabs
DELETE /api/sessions/{sid}/tabs/{tab_id}
POST /api/sessions/{sid}/tabs/{tab_id}/activate
GET /api/tabs
POST /api/tabs
GET /api/tabs/{tab_id}
DELETE /api/tabs/{tab_id}
POST /api/tabs/{tab_id}/activate
POST /api/tabs/{tab_id}/undock
POST /api/tabs/{tab_id}/dock
POST /api/chat
GET /api/routines
POST /api/routines
POST /api/routines/plan
PUT /api/routines/{id}
DELETE /api/routines/{id}
PATCH /api/routines/{id}/enabled
POST /api/routines/{id}/run
POST /api/routines/{id}/rerun
GET /api/connectors
GET /api/connectors/{name}/status
GET /api/workspaces/{wid}/channels
PUT /api/workspaces/{wid}/channels
GET /api/workspaces/{wid}/channel-capabilities
DELETE /api/workspaces/{wid}/channels/{id}
POST /api/workspaces/{wid}/channels/{id}/ignore
DELETE /api/workspaces/{wid}/channels/{id}/ignore
DELETE /api/workspaces/{wid}/channels/{id}/ignore/{peer}
POST /hook/{channel_id}
GET /api/groups
POST /api/groups
GET /api/groups/{gid}
PUT /api/groups/{gid}
DELETE /api/groups/{gid}
PATCH /api/groups/{gid}/enabled
PATCH /api/groups/{gid}/auto-output
GET /api/groups/{gid}/turn
POST /api/groups/{gid}/compact
GET /api/groups/{gid}/messages
POST /api/groups/{gid}/messages
DELETE /api/groups/{gid}/messages
GET /api/groups/{gid}/events
POST /api/groups/{gid}/triggers/{tid}/fire
POST /api/groups/{gid}/interactions/{iid}/run
GET /api/groups/{gid}/notes
POST /api/groups/{gid}/notes
GET /api/groups/{gid}/notes/{nid}
PUT /api/groups/{gid}/notes/{nid}
DELETE /api/groups/{gid}/notes/{nid}
PATCH /api/groups/{gid}/notes/{nid}/pin
GET /api/groups/{gid}/notes/{nid}/history
GET /api/groups/{gid}/office/tasks
POST /api/groups/{gid}/office/tasks
PUT /api/groups/{gid}/office/tasks/{tid}
DELETE /api/groups/{gid}/office/tasks/{tid}
GET /api/groups/{gid}/office/events
POST /api/groups/{gid}/office/events
DELETE /api/groups/{gid}/office/events/{eid}
GET /api/office/today
GET /api/companies
POST /api/companies
GET /api/companies/{id}
PATCH /api/companies/{id}
DELETE /api/companies/{id}
GET /api/workspaces
POST /api/workspaces
GET /api/workspaces/{wid}
PATCH /api/workspaces/{wid}
DELETE /api/workspaces/{wid}
GET /api/workspaces/{wid}/settings
PATCH /api/workspaces/{wid}/settings
GET /api/input-entries
GET /api/input-entries/{id}/trail
GET /api/secretary/status
POST /api/secretary/setup
POST /api/secretary/apps
DELETE /api/secretary/apps/{id}
DELETE /api/secretary/apps/{id}/actions/{name}
DELETE /api/secretary/apps/{id}/inputs/{input}
POST /api/secretary/apps/{id}/connect
POST /api/secretary/apps/{id}/reanalyze
POST /api/secretary/apps/{id}/improve
POST /api/secretary/apps/{id}/pair-manager
DELETE /api/secretary/apps/{id}/pair-manager
POST /api/secretary/apps/{id}/heal-session
POST /api/secretary/login/{name}
POST /api/secretary/login/{name}/code
POST /api/secretary/login/{name}/confirm
POST /api/secretary/login/{name}/restart
POST /api/secretary/login/{name}/cancel
POST /api/secretary/logout/{name}
POST /api/secretary/network-login/{name}
POST /api/secretary/network-login/{name}/code
POST /api/secretary/check/{name}
PATCH /api/secretary/config
GET /api/workspaces/{wid}/workflows
GET /api/workspaces/{wid}/workflow-drafts
POST /api/workspaces/{wid}/workflows
POST /api/workspaces/{wid}/workflows-assistant
POST /api/workspaces/{wid}/workflows/{id}/describe
GET /api/workspaces/{wid}/workflows/{id}
PUT /api/workspaces/{wid}/workflows/{id}
DELETE /api/workspaces/{wid}/workflows/{id}
POST /api/workspaces/{wid}/workflows/{id}/publish
PATCH /api/workspaces/{wid}/workflows/{id}/enabled
POST /api/workspaces/{wid}/workflows/{id}/dry-run
POST /api/workspaces/{wid}/workflows/{id}/trigger
GET /api/runs
GET /api/runs/{wf}/{rid}
GET /api/runs/{wf}/{rid}/report
GET /api/packs/store
POST /api/packs/inspect
GET /api/packs/status
POST /api/packs/plan
POST /api/packs/install
POST /api/packs/export
GET /api/packs/installed
POST /api/packs/publish
GET /api/packs/download/{name}
POST /api/memory/chat-session
GET /api/mcp
GET /api/mcp/{server}
DELETE /api/mcp/{server}
POST /api/mcp/{server}/connect
POST /api/mcp/{server}/auth
GET /api/mcp-configs
POST /api/mcp-configs
PUT /api/mcp-configs/{server}
DELETE /api/mcp-configs/{server}
GET /api/skills
POST /api/skills/open-folder
POST /api/skills/{name}/install
POST /api/skills/{name}/uninstall
POST /api/skills/{name}/start
POST /api/skills/{name}/stop
GET /api/skills/{name}/config
POST /api/skills/{name}/config
POST /api/sessions/{sid}/skills/{skill}/feedback
POST /api/sessions/{sid}/skills/{skill}/push
POST /api/sessions/{sid}/make-skill
POST /api/sessions/{sid}/skills/{skill}/propose-update
POST /api/skills/{skill}/apply-update
GET /api/wisdom/proposals
DELETE /api/wisdom/proposals
POST /api/wisdom/proposals/{id}/approve
POST /api/wisdom/proposals/{id}/reject
POST /api/wisdom/proposals/{id}/dismiss
DELETE /api/wisdom/corrections
GET /api/wisdom/revisions
POST /api/wisdom/revisions/{id}/revert
GET /api/settings/memory
PATCH /api/settings/memory
GET /api/memories
DELETE /api/memories
DELETE /api/memories/{id}
GET /api/memory/reports
GET /api/memory/profile
GET /api/memory/scopes
GET /api/models
GET /api/providers
POST /api/providers
GET /api/providers/{pid}
PATCH /api/providers/{pid}
DELETE /api/providers/{pid}
POST /api/providers/{pid}/models
DELETE /api/providers/{pid}/models/{model_id}
POST /api/providers/{pid}/models/{model_id}/enabled
POST /api/providers/{pid}/discover
POST /api/providers/{pid}/auto-discover
GET /api/settings/browser
PATCH /api/settings/browser
POST /api/browser/clear-data
POST /api/browser/handoff/end
POST /api/reset
GET /api/guard
PUT /api/guard
PUT /api/guard/private-network
PUT /api/guard/model-environment
GET /api/guard/confinement
GET /api/email-accounts
POST /api/email-accounts
PUT /api/email-accounts/{id}
DELETE /api/email-accounts/{id}
GET /api/settings/wisdom
PATCH /api/settings/wisdom
GET /api/settings/development
PATCH /api/settings/development
GET /api/settings/modules
PATCH /api/settings/modules
GET /api/settings/debug
PATCH /api/settings/debug
GET /api/settings/providers
PATCH /api/settings/providers
GET /api/debug/stream-capture
POST /api/debug/stream-capture
DELETE /api/debug/stream-capture
GET /api/debug/stream-capture/stats
POST /api/providers/{pid}/models/bulk
GET /api/addons
POST /api/addons/publish
POST /api/addons/{name}/install
GET /api/addons/{name}/detail
POST /api/addons/{name}/rate
POST /api/addons/{name}/comment
DELETE /api/addons/{name}/comments/{comment_id}
POST /api/addons/{name}/report
GET /api/plugins
POST /api/plugins/install
GET /api/plugins/nodes
POST /api/plugins/{name}/setup
POST /api/plugins/{name}/start
POST /api/plugins/{name}/stop
POST /api/plugins/{name}/enabled
POST /api/plugins/{name}/uninstall
GET /api/plugins/{name}/files/{*path}
ANY /api/plugins/{name}/api/{*path}
POST /api/plugin-host/inbound
GET /api/plugin-host/channels
PUT /api/plugin-host/channels
DELETE /api/plugin-host/channels/{id}
GET /api/plugin-host/workspaces
GET /api/plugin-host/bridge-entry
GET /api/plugin-host/staff
POST /api/plugin-host/events
GET /api/settings/bridge
PUT /api/settings/bridge
POST /api/settings/bridge/deploy
POST /api/settings/bridge/pelunox/grant
POST /api/settings/bridge/pelunox/revoke
PUT /api/settings/bridge/share
GET /api/bridge/shares
POST /api/bridge/share/connect
POST /api/bridge/share/connect/{request_id}
GET /api/bridge/share/connections
POST /api/bridge/share/disconnect
GET /api/remote/{service}/api/sessions/{sid}/events
ANY /api/remote/{service}/api/{*path}
POST /api/remote/activate
POST /api/remote/deactivate
GET /api/remote/status
GET /api/find/file
GET /api/directories/browse
POST /api/directories
GET /api/paths/home
GET /api/fs/list
POST /api/fs/file
POST /api/fs/rename
POST /api/fs/delete
POST /api/fs/copy
POST /api/fs/move
GET /api/fs/read
GET /api/fs/stat
POST /api/fs/write
GET /api/fs/diff
GET /api/fs/git-log
GET /api/fs/git-commit-files
GET /api/fs/git-restore-preview
GET /api/fs/git-status
GET /api/fs/git-branches
POST /api/fs/git-restore
POST /api/fs/watch
POST /api/fs/open
POST /api/reports
POST /api/pelunox/login
GET /api/pelunox/callback
GET /api/pelunox/status
POST /api/pelunox/logout
POST /api/pelunox/language
POST /api/pelunox/refresh-models
)";

api::Method method_of(const std::string& word)
{
    if (word == "ANY")
        return api::Method::Patch;  // any method does; PATCH is the rarest
    return api::parse_method(word);
}

// The pattern with every "{name}" as "sample-name" and "{*name}" as "a/b".
std::string sample_path(const std::string& pattern)
{
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '{') {
            out += pattern[i++];
            continue;
        }
        auto close = pattern.find('}', i);
        std::string name = pattern.substr(i + 1, close - i - 1);
        out += name.starts_with("*") ? "a/b" : (name == "comment_id" ? "42" : "sample-" + name);
        i = close + 1;
    }
    return out;
}

TEST(RouteTable, EveryRouteIsServed)
{
    test::RoutedApi api;
    auto router = api::router(api.state);
    ASSERT_TRUE(router) << router.error().to_string();
    std::istringstream in(kRouteTable);
    std::string method, pattern;
    std::set<std::pair<std::string, std::string>> table;
    while (in >> method >> pattern) {
        table.emplace(method, pattern);
        auto m = router->match(method_of(method), sample_path(pattern));
        const bool coming = kComingRoutes.contains({method, pattern});
        EXPECT_EQ(m.kind == api::Router::Match::Found, !coming) << method << " " << pattern;
    }
    for (const auto& route : kComingRoutes)
        EXPECT_TRUE(table.contains(route)) << route.first << " " << route.second;
    EXPECT_EQ(table.size(), 312u);

    // And the other way round: nothing registered that the table lacks.
    for (const auto& [m, p] : router->routes())
        EXPECT_TRUE(table.contains({m, p})) << m << " " << p;

    // The report route takes large bodies as they arrive; nothing else does.
    auto reports = router->match(api::Method::Post, "/api/reports");
    EXPECT_EQ(api::Router::body_limit(reports), 104'857'600u);
    EXPECT_TRUE(api::Router::stream_body(reports));
    EXPECT_EQ(api::Router::body_limit(router->match(api::Method::Post, "/api/pelunox/login")), api::kDefaultBodyLimit);
}

}  // namespace

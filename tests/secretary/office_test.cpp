// The Secretary's office over a real application state in a temporary data
// directory: the workspace folders, the reconciliation of workspaces,
// sessions and staff assignments across two companies, and the status
// report.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/app_state.hpp"
#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "groups/group_store.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/office/status.hpp"
#include "secretary/office/workspace.hpp"
#include "staff/staff_store.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"
#include "support/plugged_app.hpp"
#include "support/temp_env.hpp"

namespace pelunox::secretary {
namespace {

namespace fs = std::filesystem;

struct Office {
    test::TempDataDir dir;
    std::shared_ptr<app::AppState> app = ::pelunox::test::plugged_app(dir.path);

    std::string company(const std::string& name) { return app->companies().lock()->create(name)->id; }
    std::string workspace(const std::string& name, const std::string& company)
    {
        fs::create_directories(dir.path / name);
        return app->workspaces().lock()->create_workspace_for(name, (dir.path / name).string(), company)->id;
    }
    void channel(const std::string& id, const std::string& workspace, Json config)
    {
        connectors::Channel ch;
        ch.id = id;
        ch.connector = "secretary-webapp";
        ch.workspace = workspace;
        ch.config = std::move(config);
        ASSERT_TRUE(app->connectors->channels().lock()->put(ch));
    }
    std::string session(const std::string& workspace_id, const std::string& channel)
    {
        auto store = app->sessions().lock();
        auto s = store->create_session("s", workspace_id, (dir.path / "w").string());
        (void)store->update_session(s->id, {{"channel", channel}});
        return s->id;
    }
    std::string workspace_of(const std::string& sid) { return app->sessions().lock()->get_session(sid)->workspace_id; }
    void save_apps(const std::string& company, std::vector<WebApp> apps, std::function<void(SecretaryConfig&)> f = {})
    {
        SecretaryConfig config = secretary::manager_of(*app)->load_for(company);
        for (auto& a : apps)
            config.webapps[a.id] = a;
        if (f)
            f(config);
        ASSERT_TRUE(secretary::manager_of(*app)->save_for(company, config));
    }
};

TEST(SecretaryWorkspace, FolderOfEachCompany)
{
    Office o;
    const std::string acme = o.company("Acme");
    EXPECT_EQ(workspace::secretary_workspace_dir(*o.app), o.dir.path / "activity" / "workspaces" / "secretary");
    EXPECT_EQ(workspace::secretary_workspace_dir_for(*o.app, " " + acme + " "),
              o.dir.path / "activity" / "workspaces" / ("secretary-" + acme));
    o.save_apps(acme, {}, [](SecretaryConfig& c) { c.workspace_dir = "  /srv/acme desk  "; });
    EXPECT_EQ(workspace::secretary_workspace_dir_for(*o.app, acme), fs::path("/srv/acme desk"));

    auto found = workspace::require_app_for(*o.app, "default", "crm");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              "unknown web app 'crm' in this company \xE2\x80\x94 add it first (POST /api/secretary/apps)");
}

TEST(SecretaryWorkspace, ReconcilesTwoCompanies)
{
    Office o;
    const std::string acme = o.company("Acme");
    const std::string home = o.workspace("home", "default");
    const std::string shop = o.workspace("shop", acme);
    o.channel("secretary-chat", "builtin-secretary", {{"webapp", "chat"}, {"company", "default"}});
    o.channel("secretary-" + acme + "-crm", shop, {{"webapp", "crm"}, {"company", acme}});

    // A channel session outside any workspace, of acme through its channel.
    const std::string unplaced = o.session("", "secretary-" + acme + "-crm");
    // The Secretary's desk session in acme's ordinary workspace moves; the
    // same kind of session already in a Secretary workspace stays.
    const std::string stray = o.session(shop, "");
    const std::string settled = o.session("builtin-secretary", "");
    {
        auto store = o.app->sessions().lock();
        ASSERT_TRUE(store->bind_key("staff:secretary:a", stray));
        ASSERT_TRUE(store->bind_key("delegate:secretary:b", settled));
    }

    workspace::ensure_workspace_assignments(*o.app);

    const std::string acme_desk = "builtin-secretary-" + acme;
    EXPECT_EQ(o.workspace_of(unplaced), acme_desk);
    EXPECT_EQ(o.workspace_of(stray), acme_desk);
    EXPECT_EQ(o.workspace_of(settled), "builtin-secretary");
    auto desk = o.app->workspaces().lock()->get_workspace(acme_desk);
    ASSERT_TRUE(desk);
    EXPECT_EQ(o.app->sessions().lock()->get_session(stray)->directory, desk->path);

    auto member = o.app->staff().lock()->get("secretary");
    ASSERT_TRUE(member);
    std::map<std::string, std::vector<std::string>> channels_by_workspace;
    for (const auto& a : member->assignments) {
        EXPECT_EQ(a.task, "Secretary \xE2\x80\x94 the office's point of contact with the outside world");
        EXPECT_TRUE(a.enabled);
        channels_by_workspace[a.workspace] = a.channels;
    }
    // Each company's workspaces list that company's channels only.
    const std::vector<std::string> mine{"secretary-chat"}, theirs{"secretary-" + acme + "-crm"};
    EXPECT_EQ(channels_by_workspace,
              (std::map<std::string, std::vector<std::string>>{
                  {home, mine}, {"builtin-secretary", mine}, {shop, theirs}, {acme_desk, theirs}}));

    // A second run changes nothing.
    workspace::ensure_workspace_assignments(*o.app);
    EXPECT_EQ(o.app->staff().lock()->get("secretary")->assignments.size(), 4u);
}

WebApp office_app(const std::string& id)
{
    WebApp a = WebApp::make(id, "Title " + id, "https://" + id + ".example", "protected", "user");
    return a;
}

TEST(SecretaryStatus, DefaultsOfACompanyWithoutConfiguration)
{
    Office o;
    const std::string acme = o.company("Acme");
    o.workspace("shop", acme);
    Json s = daemon::status_json_for(*o.app, acme);
    std::vector<std::string> keys;
    for (auto& [k, v] : s.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "user_mobile", "secretary_mobile", "auto_join_groups",
                                              "always_connected", "workspace_dir", "thinking_mode", "secretary_staff",
                                              "apps", "groups_total", "groups_with_secretary", "workspaces_total",
                                              "workspaces_with_secretary"}));
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["auto_join_groups"], true);
    EXPECT_EQ(s["always_connected"], true);
    EXPECT_EQ(s["thinking_mode"], "balanced");
    EXPECT_EQ(s["apps"], Json::array());
    EXPECT_EQ(s["secretary_staff"], true);  // made with the application state
    EXPECT_EQ(s["workspaces_total"], 1);
    EXPECT_EQ(s["workspaces_with_secretary"], 0);
    EXPECT_EQ(s["workspace_dir"], (o.dir.path / "activity" / "workspaces" / ("secretary-" + acme)).string());
}

TEST(SecretaryStatus, AppEntries)
{
    Office o;
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());

    WebApp upper = office_app("B-chat");
    upper.kind = "messenger";
    upper.password_ref = "secret:secretary-app-B-chat";
    upper.session_auth = "secret:secretary-session-B-chat";
    upper.pairing_code = "123456";
    upper.pairing_expires = now + 300;
    upper.status = "logging_in";
    upper.actions = {WebAppAction{.name = "send_message", .recipe = "click send", .source = "analysis"},
                     WebAppAction{.name = "search", .title = "Search", .network = Json::object()}};
    upper.inputs = {WebAppInput{.id = "message.received", .source = "analysis"}};
    WebApp lower = office_app("a-crm");
    lower.usage = "anything";
    lower.kind = "messenger";
    lower.pairing_code = "654321";
    lower.pairing_expires = now;  // expires this very second
    lower.status = "connected";
    WebApp plain = office_app("b");
    plain.pairing_expires = now + 300;  // no code
    plain.status = "logging_in";  // no sign-in session registered
    o.save_apps("default", {lower, plain, upper});
    {
        auto sessions = secretary::state_of(*o.app).login_agent_sessions->lock();
        (*sessions)["ses-login"] = "B-chat";
        (*sessions)["ses-other"] = "a-crm";
    }

    Json apps = daemon::status_json(*o.app)["apps"];
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0]["id"], "B-chat");  // byte order: capitals first
    EXPECT_EQ(apps[1]["id"], "a-crm");
    EXPECT_EQ(apps[2]["id"], "b");

    const Json& b = apps[0];
    std::vector<std::string> keys;
    for (auto& [k, v] : b.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "url", "auth", "login_mode", "usage", "username",
                                              "has_password", "status", "pipeline", "login_session", "channel_id",
                                              "error", "updated_at", "kind", "summary", "manager_peer", "pairing",
                                              "actions", "inputs", "action_list", "input_list", "trained", "network",
                                              "network_replay"}));
    EXPECT_EQ(b["usage"], "social");
    EXPECT_EQ(b["has_password"], true);
    EXPECT_EQ(b["login_session"], "ses-login");
    EXPECT_EQ(b["pairing"], (Json{{"code", "123456"}, {"expires_at", now + 300}}));
    EXPECT_EQ(b["actions"], 2);
    EXPECT_EQ(b["action_list"], Json::parse(R"([{"name":"send_message","title":"send_message","source":"analysis"},
                                                 {"name":"search","title":"Search","source":""}])"));
    EXPECT_EQ(b["input_list"], Json::parse(R"([{"id":"message.received","title":"message.received","source":"analysis"}])"));
    EXPECT_EQ(b["trained"], true);
    EXPECT_EQ(b["network"], true);
    // No sign-in material: neither the references nor what they name.
    const std::string text = apps.dump();
    EXPECT_EQ(text.find("secret:"), std::string::npos);
    EXPECT_EQ(text.find("session_auth"), std::string::npos);
    EXPECT_EQ(text.find("password_ref"), std::string::npos);

    EXPECT_EQ(apps[1]["usage"], "anything");
    EXPECT_EQ(apps[1]["pairing"], nullptr);
    EXPECT_EQ(apps[1]["login_session"], nullptr);  // not signing in
    EXPECT_EQ(apps[1]["trained"], false);
    EXPECT_EQ(apps[2]["usage"], "work");
    EXPECT_EQ(apps[2]["pairing"], nullptr);
    EXPECT_EQ(apps[2]["login_session"], nullptr);
}

TEST(SecretaryStatus, RoomsAndWorkspacesWithTheSecretary)
{
    Office o;
    const std::string acme = o.company("Acme");
    for (auto [id, members] : {std::pair{"r1", std::vector<std::string>{"ada", "secretary"}},
                               std::pair{"r2", std::vector<std::string>{"Secretary"}}}) {
        groups::Group g;
        g.id = id;
        g.title = id;
        g.company_id = acme;
        g.members = members;
        ASSERT_TRUE(o.app->groups().lock()->save(g));
    }
    o.workspace("one", acme);
    o.workspace("two", acme);
    workspace::ensure_workspace_assignments(*o.app);
    o.workspace("three", acme);  // made behind the reconciliation's back

    Json s = daemon::status_json_for(*o.app, acme);
    EXPECT_EQ(s["groups_total"], 2);
    EXPECT_EQ(s["groups_with_secretary"], 1);
    EXPECT_EQ(s["workspaces_total"], 3);
    EXPECT_EQ(s["workspaces_with_secretary"], 2);
}


TEST(SecretaryStatus, ReportsAConfigurationSetAside)
{
    Office o;
    const std::string acme = o.company("Acme");
    o.dir.write("config/secretary." + acme + ".json", R"({"enabled": false, "enabled": true})");
    auto restarted = ::pelunox::test::plugged_app(o.dir.path);
    Json s = daemon::status_json_for(*restarted, acme);
    ASSERT_TRUE(s.contains("config_problem"));
    EXPECT_NE(s["config_problem"].get<std::string>().find("duplicate"), std::string::npos) << s["config_problem"];
    EXPECT_FALSE(daemon::status_json(*restarted).contains("config_problem"));
}

}  // namespace
}  // namespace pelunox::secretary

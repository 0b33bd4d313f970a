#include "secretary/office/status.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/text/utf8.hpp"
#include "groups/group_store.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/office/workspace.hpp"
#include "staff/staff_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::secretary::daemon {

namespace {

constexpr std::string_view kSecretary = "secretary";

std::uint64_t now_seconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string reported_usage(const WebApp& app)
{
    if (!app.usage.empty())
        return app.usage;
    return app.kind == "social" || app.kind == "messenger" ? "social" : "work";
}

// The chat session of the app's running agent-driven sign-in, if any.
Json login_session(const SecretaryHandle& state, const std::string& company, const WebApp& app)
{
    if (app.status != login_status::kLoggingIn)
        return nullptr;
    auto sessions = secretary::state_of(state).login_agent_sessions->lock();
    for (const auto& [session_id, scope_key] : *sessions)
        if (split_owner_key(scope_key) == AppOwner{company, app.id})
            return session_id;
    return nullptr;
}

Json named_list(const std::vector<WebAppAction>& actions)
{
    Json out = Json::array();
    for (const auto& a : actions)
        out.push_back(Json{{"name", a.name}, {"title", a.title.empty() ? a.name : a.title}, {"source", a.source}});
    return out;
}

Json named_list(const std::vector<WebAppInput>& inputs)
{
    Json out = Json::array();
    for (const auto& i : inputs)
        out.push_back(Json{{"id", i.id}, {"title", i.title.empty() ? i.id : i.title}, {"source", i.source}});
    return out;
}

Json app_entry(const SecretaryHandle& state, const std::string& company, const WebApp& app, std::uint64_t now)
{
    Json e = Json::object();
    e["id"] = app.id;
    e["title"] = app.title;
    e["url"] = app.url;
    e["auth"] = app.auth;
    e["login_mode"] = app.login_mode;
    e["usage"] = reported_usage(app);
    e["username"] = app.username;
    e["has_password"] = !app.password_ref.empty();
    e["status"] = app.status;
    e["pipeline"] = app.pipeline;
    e["login_session"] = login_session(state, company, app);
    e["channel_id"] = app.channel_id;
    e["error"] = app.error;
    e["updated_at"] = app.updated_at;
    e["kind"] = app.kind;
    e["summary"] = app.summary;
    e["manager_peer"] = app.manager_peer;
    if (!app.pairing_code.empty() && app.pairing_expires > now)
        e["pairing"] = Json{{"code", app.pairing_code}, {"expires_at", app.pairing_expires}};
    else
        e["pairing"] = nullptr;
    e["actions"] = app.actions.size();
    e["inputs"] = app.inputs.size();
    e["action_list"] = named_list(app.actions);
    e["input_list"] = named_list(app.inputs);
    e["trained"] = std::any_of(app.actions.begin(), app.actions.end(), [](const auto& a) { return !a.recipe.empty(); });
    e["network"] = std::any_of(app.actions.begin(), app.actions.end(), [](const auto& a) { return a.network.has_value(); });
    e["network_replay"] = app.network_replay;
    return e;
}

}  // namespace

Json status_json_for(const SecretaryHandle& state, std::string_view company_text)
{
    const std::string company = models::normalize_company_id(company_text);
    const SecretaryConfig config = secretary::manager_of(state)->load_for(company);
    const bool has_staff = state.staff().lock()->get(std::string(kSecretary)).has_value();

    const std::uint64_t now = now_seconds();
    std::vector<const WebApp*> apps;
    apps.reserve(config.webapps.size());
    for (const auto& [key, app] : config.webapps)
        apps.push_back(&app);
    std::stable_sort(apps.begin(), apps.end(), [](const WebApp* a, const WebApp* b) { return a->id < b->id; });
    Json app_list = Json::array();
    for (const WebApp* app : apps)
        app_list.push_back(app_entry(state, company, *app, now));

    std::size_t groups_total = 0, groups_with = 0;
    {
        auto groups = state.groups().lock();
        for (const auto& g : groups->list_for(company)) {
            ++groups_total;
            groups_with += std::find(g.members.begin(), g.members.end(), kSecretary) != g.members.end();
        }
    }
    std::vector<std::string> workspace_ids;
    {
        auto store = state.workspaces().lock();
        for (const auto& w : store->list_workspaces_for(company))
            workspace_ids.push_back(w.id);
    }
    std::size_t workspaces_with = 0;
    {
        auto staff = state.staff().lock();
        if (auto member = staff->get(std::string(kSecretary))) {
            const std::vector<std::string> assigned = member->workspaces();
            for (const auto& id : workspace_ids)
                workspaces_with += std::find(assigned.begin(), assigned.end(), id) != assigned.end();
        }
    }

    Json out = Json::object();
    out["enabled"] = config.enabled;
    out["user_mobile"] = config.user_mobile;
    out["secretary_mobile"] = config.secretary_mobile;
    out["auto_join_groups"] = config.auto_join_groups;
    out["always_connected"] = config.always_connected;
    out["workspace_dir"] = utf8_lossy(workspace::secretary_workspace_dir_for(state, company).string());
    out["thinking_mode"] = config.thinking_mode;
    out["secretary_staff"] = has_staff;
    out["apps"] = std::move(app_list);
    out["groups_total"] = groups_total;
    out["groups_with_secretary"] = groups_with;
    out["workspaces_total"] = workspace_ids.size();
    out["workspaces_with_secretary"] = workspaces_with;
    const auto problems = secretary::manager_of(state)->config_problems();
    if (auto p = problems.find(models::sanitize_company_id(company)); p != problems.end())
        out["config_problem"] = p->second;
    return out;
}

Json status_json(const SecretaryHandle& state) { return status_json_for(state, models::default_company_id); }

}  // namespace pelunox::secretary::daemon

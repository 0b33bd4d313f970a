#include "secretary/office/workspace.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "companies/company_store.hpp"
#include "connectors/manager.hpp"
#include "connectors/store.hpp"
#include "core/text/unicode.hpp"
#include "memory/scopes.hpp"
#include "models/company_ids.hpp"
#include "secretary/core/keys.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/orders/staff_folder.hpp"
#include "staff/staff_store.hpp"
#include "stores/session_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::secretary::workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecretary = "secretary";
constexpr std::string_view kAssignmentTask = "Secretary \u2014 the office's point of contact with the outside world";
constexpr std::string_view kWebAppConnector = "secretary-webapp";

// Sessions of `ids` that belong to `company` move into its Secretary
// workspace. The company is found with the session store unlocked.
void move_sessions(const SecretaryHandle& app, const std::vector<std::string>& ids, const std::string& company,
                   const stores::Workspace& ws)
{
    std::vector<std::string> keep;
    for (const auto& id : ids)
        if (memory::company_for_session(app.data_dir, app.sessions(), app.workspaces(), id) == company)
            keep.push_back(id);
    if (keep.empty())
        return;
    auto store = app.sessions().lock();
    for (const auto& id : keep)
        (void)store->update_session(id, {{"workspace_id", ws.id}, {"directory", ws.path}});
}

// Sessions bound to a channel that sit in no workspace yet.
std::vector<std::string> unplaced_channel_sessions(const SecretaryHandle& app)
{
    std::vector<std::string> ids;
    auto store = app.sessions().lock();
    for (const auto& s : store->list_sessions(""))
        if (!s.channel.empty() && s.workspace_id.empty())
            ids.push_back(s.id);
    return ids;
}

// The Secretary's own staff and delegation sessions that live in a workspace
// other than a Secretary workspace.
std::vector<std::string> stray_secretary_sessions(const SecretaryHandle& app)
{
    std::vector<std::string> ids;
    std::set<std::string> seen;
    auto store = app.sessions().lock();
    for (const auto& [key, sid] : store->key_bindings()) {
        if (!key.starts_with("staff:secretary:") && !key.starts_with("delegate:secretary:"))
            continue;
        auto s = store->get_session(sid);
        if (!s || s->workspace_id.empty() || s->workspace_id.starts_with("builtin-secretary"))
            continue;
        if (seen.insert(sid).second)
            ids.push_back(sid);
    }
    return ids;
}

// The company's Secretary app channels, in channel-store order. Only the
// company's own: the Secretary at work for one company never gets to send
// through another company's apps.
std::vector<std::string> company_channels(const SecretaryHandle& app, const std::string& company)
{
    std::vector<connectors::Channel> channels = app.connectors->channels().lock()->list();
    const std::string wanted = models::normalize_company_id(company);
    std::vector<std::string> ids;
    for (const auto& ch : channels)
        if (ch.connector == kWebAppConnector &&
            models::normalize_company_id(channel_owner(*secretary::manager_of(app), ch).first) == wanted)
            ids.push_back(ch.id);
    return ids;
}

void ensure_company_workspace(const SecretaryHandle& app, const std::string& company)
{
    const fs::path folder = secretary_workspace_dir_for(app, company);
    Result<stores::Workspace> ws = app.workspaces().lock()->builtin_secretary_workspace_for(folder, company);
    if (ws) {
        move_sessions(app, unplaced_channel_sessions(app), company, *ws);
        move_sessions(app, stray_secretary_sessions(app), company, *ws);
    }

    const std::vector<std::string> channels = company_channels(app, company);
    std::vector<std::string> workspace_ids;
    {
        auto store = app.workspaces().lock();
        for (const auto& w : store->list_workspaces_for(company))
            workspace_ids.push_back(w.id);
    }
    // The store lists no built-in workspace; the Secretary's own gets the
    // assignment too.
    if (ws && std::find(workspace_ids.begin(), workspace_ids.end(), ws->id) == workspace_ids.end())
        workspace_ids.push_back(ws->id);

    auto staff = app.staff().lock();
    staff->reload();
    for (const auto& id : workspace_ids)
        if (!id.empty())
            (void)staff->assign_workspace(std::string(kSecretary), id, std::string(kAssignmentTask), channels, true);
}

}  // namespace

fs::path secretary_workspace_dir_for(const SecretaryHandle& app, std::string_view company)
{
    const std::string id = models::normalize_company_id(company);
    const SecretaryConfig config = secretary::manager_of(app)->load_for(id);
    if (auto set = unicode_trim(config.workspace_dir); !set.empty())
        return fs::path(std::string(set));
    const std::string folder =
        id == models::default_company_id ? "secretary" : "secretary-" + models::sanitize_company_id(id);
    return app.data_dir / "activity" / "workspaces" / folder;
}

fs::path secretary_workspace_dir(const SecretaryHandle& app)
{
    return secretary_workspace_dir_for(app, models::default_company_id);
}

Result<WebApp> require_app_for(const SecretaryHandle& app, std::string_view company, std::string_view app_id)
{
    if (auto found = secretary::manager_of(app)->webapp_for(company, app_id))
        return std::move(*found);
    return fail(fmt::format("unknown web app '{}' in this company \u2014 add it first (POST /api/secretary/apps)",
                            app_id));
}

void ensure_workspace_assignments(const SecretaryHandle& app)
{
    (void)orders::ensure_staff(*secretary::manager_of(app));
    std::vector<std::string> companies{std::string(models::default_company_id)};
    {
        auto store = app.companies().lock();
        for (const auto& c : store->list())
            if (c.id != models::default_company_id)
                companies.push_back(c.id);
    }
    for (const auto& company : companies)
        ensure_company_workspace(app, company);
}

}  // namespace pelunox::secretary::workspace

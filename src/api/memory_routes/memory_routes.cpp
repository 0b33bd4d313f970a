/*
 * Answers the HTTP requests about a company's memory: its scopes, settings, change journal,
 * entries and chat session. The handlers for entries take the company from the request headers,
 * let memory_service_for choose the folders, then list or remove entries there. Listing and bulk
 * deletion both go through list_scope, so the same filters select the same entries in both. The
 * settings, workspaces and sessions are shared stores, reached through a lock that is kept longer
 * only where a read and the write based on it must not be separated.
 */
#include "api/memory_routes/memory_routes.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/extract.hpp"
#include "api/failure_reply.hpp"
#include "api/memory_routes/memory_scope.hpp"
#include "api/memory_routes/memory_settings.hpp"
#include "api/requests.hpp"
#include "app/app_state.hpp"
#include "companies/company_lookup.hpp"
#include "core/path_within.hpp"
#include "core/text/utf8.hpp"
#include "memory/memory_store.hpp"
#include "memory_report/memory_report.hpp"
#include "models/company_ids.hpp"
#include "staff/handle.hpp"
#include "staff/run/secretary_workspace.hpp"
#include "stores/session_store.hpp"
#include "stores/settings_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::api::memory_routes {

namespace fs = std::filesystem;
using pelunox::memory::MemoryService;
using pelunox::memory::MemoryStore;

namespace {

Json scope_object(std::string id, std::string_view kind, std::string label, size_t count)
{
    Json s = Json::object();
    s["id"] = std::move(id);
    s["kind"] = kind;
    s["label"] = std::move(label);
    s["count"] = count;
    return s;
}

// The entries of `service` read from folders that `own` accepts.
template <typename F>
size_t count_own(const MemoryService& service, F own)
{
    // Counts after loading, so the number covers the entries load_all returns from accepted
    // folders, not the files lying in them.
    size_t n = 0;
    for (const auto& e : service.load_all())
        if (own(e.folder))
            ++n;
    return n;
}

// Removes the id from each folder; true when a file went from any of them.
bool remove_everywhere(const std::vector<fs::path>& folders, std::string_view id)
{
    bool any = false;
    // The call to remove stands left of the "or" on purpose: with "any" first, the short circuit
    // would skip the remaining folders after the first hit and leave copies of the id behind.
    for (const auto& f : folders)
        any = MemoryStore::remove(f, id) || any;
    return any;
}

// The newest memory session of the company, when there is one.
std::optional<models::Session> find_memory_session(stores::SessionStore& store, const std::string& company,
                                                   const std::string& secretary_id)
{
    std::optional<models::Session> best;
    for (auto& s : store.list_sessions("")) {
        if (s.kind != "memory")
            continue;
        // A session without a workspace id counts as the default company's; for another company
        // only its own secretary's id matches.
        bool mine = s.workspace_id == secretary_id || (company == models::default_company_id && s.workspace_id.empty());
        // The comparison is strict, so of two sessions with the same updated_at the one listed
        // first stays.
        if (mine && (!best || s.updated_at > best->updated_at))
            best = std::move(s);
    }
    return best;
}

}  // namespace

Response memory_scopes(const ApiState& state, Request& req)
{
    app::AppState& app = *state.app;
    const std::string company = request_company(state, req.headers);
    const fs::path general = companies::company_memory_dir(app.data_dir, company).lexically_normal();

    Json scopes = Json::array();
    // The general scope comes first and is listed even with a count of 0.
    scopes.push_back(
        scope_object("", "global", "General", MemoryService::open_for(app.data_dir, company).list().size()));

    // The lock lasts for this statement only; the folder reads in the loop run without holding up
    // other users of the store.
    auto workspaces = app.workspaces().lock()->list_workspaces_for(company);
    for (const auto& ws : workspaces) {
        if (ws.path.empty())
            continue;
        auto service = MemoryService::for_workspace(app.data_dir, fs::path(ws.path));
        // A workspace's service also reads the company's general folder, so those entries are left
        // out of the count. With 3 own entries and 5 general ones the count is 3; with only the 5
        // general ones it is 0 and the workspace is not listed.
        size_t n = count_own(service, [&](const fs::path& f) { return f.lexically_normal() != general; });
        if (n > 0)
            scopes.push_back(scope_object(ws.id, "workspace", ws.name, n));
    }

    const fs::path channels = app.data_dir / "ai" / "channels";
    // Errors are collected, not thrown: when the channels folder is missing or unreadable, ec is
    // set, the loop does not run and the answer simply has no channel scopes.
    std::error_code ec;
    fs::directory_iterator it(channels, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // The probe has its own error code, because an error stored in ec would end the loop at
        // the next test instead of skipping this one entry.
        std::error_code sub;
        if (!fs::is_directory(it->path() / "memory", sub))
            continue;
        std::string channel = utf8_lossy(it->path().filename().string());
        if (companies::company_for_channel(app.data_dir, channel) != company)
            continue;
        auto service = MemoryService::for_channel(app.data_dir, channel);
        size_t n = count_own(service, [&](const fs::path& f) {
            return path_is_under(channels.lexically_normal(), f.lexically_normal());
        });
        // Unlike a workspace, a channel is listed even with a count of 0, as long as its memory
        // folder exists.
        scopes.push_back(scope_object(channel, "channel", channel, n));
    }
    return json_response(200, Json{{"scopes", std::move(scopes)}});
}

Response get_memory_settings(const ApiState& state, Request&)
{
    // Takes a copy, so the lock is released before the answer is built.
    auto memory = state.app->settings().lock()->settings().memory;
    return json_response(200, memory_settings_value(memory));
}

Response patch_memory_settings(const ApiState& state, Request& req)
{
    auto body = json_body<MemorySettingsPatch>(req);
    if (!body)
        return std::move(body.error());
    // Held from reading the current settings to saving the patched ones. If it were released in
    // between, two overlapping patches could start from the same values and the later save would
    // undo the earlier one.
    auto store = state.app->settings().lock();
    auto saved = store->set_memory_settings(apply_memory_patch(store->settings().memory, *body));
    // The store keeps its old values when the file could not be written.
    if (!saved)
        return failure_reply(500, "could not save the memory settings: " + saved.error().to_string());
    return json_response(200, memory_settings_value(*saved));
}

Response memory_reports(const ApiState& state, Request&)
{
    // The reports keep the order in which load returns them, and the request's company plays no
    // part.
    Json reports = Json::array();
    for (const auto& r : memory_report::load(state.app->data_dir))
        reports.push_back(r.to_json());
    return json_response(200, Json{{"reports", std::move(reports)}});
}

Response list_memories(const ApiState& state, Request& req)
{
    auto q = query_record<MemoryListQuery>(req);
    if (!q)
        return std::move(q.error());
    const std::string company = request_company(state, req.headers);
    auto scope = memory_service_for(*state.app, q->workspace_id, q->channel_id, company);
    // Only the exact scope "workspace" leaves out the general entries; another value, or none,
    // keeps them. It works for a channel's memory too, since the filter drops entries by general
    // origin.
    MemoryFilters filters{q->query, q->kind, q->tag, q->scope == "workspace"};
    Json out = Json::array();
    for (auto& listed : list_scope(scope, state.app->data_dir, company, filters)) {
        Json entry = listed.entry.to_json();
        entry["scope"] = origin_name(listed.origin);
        out.push_back(std::move(entry));
    }
    return json_response(200, Json{{"memories", std::move(out)}});
}

Response delete_memories(const ApiState& state, Request& req)
{
    auto q = query_record<MemoryListQuery>(req);
    if (!q)
        return std::move(q.error());
    auto body = json_body<DeleteMemoriesRequest>(req);
    if (!body)
        return std::move(body.error());
    const std::string company = request_company(state, req.headers);
    // Each id falls back to the query on its own. A channel_id in the body with a workspace_id in
    // the query therefore gives both, and memory_service_for then goes by the channel.
    const std::string& workspace_id = body->workspace_id.empty() ? q->workspace_id : body->workspace_id;
    const std::string& channel_id = body->channel_id.empty() ? q->channel_id : body->channel_id;
    auto scope = memory_service_for(*state.app, workspace_id, channel_id, company);

    size_t removed = 0;
    // Here "all" means all entries that pass the query string's filters; the ids in the body are
    // not read.
    if (body->all) {
        // With the "workspace" scope only what that listing shows goes, each
        // entry from the folder it was listed from; the company's entries
        // (shown or hidden behind the workspace's) stay.
        MemoryFilters filters{q->query, q->kind, q->tag, q->scope == "workspace"};
        for (const auto& listed : list_scope(scope, state.app->data_dir, company, filters)) {
            // A listing shows one copy of an id and hides later ones. Without own_only the id goes
            // from each root, as a hidden copy would otherwise appear in the next listing.
            bool gone = filters.own_only ? MemoryStore::remove(listed.folder, listed.entry.id)
                                         : remove_everywhere(scope.roots, listed.entry.id);
            // Counts ids, not files: an id removed from two folders adds 1.
            removed += gone ? 1 : 0;
        }
    } else {
        // Ids named one by one ignore the query's filters. One that is found nowhere adds 0 and
        // does not stop the rest.
        for (const auto& id : body->ids)
            removed += remove_everywhere(scope.roots, id) ? 1 : 0;
    }
    return json_response(200, Json{{"removed", removed}});
}

Response delete_memory(const ApiState& state, Request& req)
{
    auto q = query_record<MemoryListQuery>(req);
    if (!q)
        return std::move(q.error());
    const std::string company = request_company(state, req.headers);
    auto scope = memory_service_for(*state.app, q->workspace_id, q->channel_id, company);
    // An id that is in none of the folders gives ok false, still with status 200.
    bool ok = remove_everywhere(scope.roots, req.param("id"));
    return json_response(200, Json{{"ok", ok}});
}

Response memory_chat_session(const ApiState& state, Request& req)
{
    app::AppState& app = *state.app;
    const std::string company = request_company(state, req.headers);
    const std::string secretary_id = models::builtin_secretary_id(company);

    // The common case: the session exists and the workspace store is not needed. The lock is a
    // temporary, released once the search is done.
    if (auto found = find_memory_session(*app.sessions().lock(), company, secretary_id))
        return json_response(200, found->to_json());

    std::string directory;
    {
        // The inner block frees the workspace store before the session store is locked, so the two
        // locks are not held together. Without a workspace the directory stays empty.
        auto workspaces = app.workspaces().lock();
        auto ws = workspaces->builtin_secretary_workspace_for(
            staff::run::secretary_workspace_dir_for(*state.staff_handle, company), company);
        if (ws)
            directory = ws->path;
    }

    auto store = app.sessions().lock();
    // Looked for again under the lock held for the creation, so two first
    // calls that overlap make one session between them.
    if (auto found = find_memory_session(*store, company, secretary_id))
        return json_response(200, found->to_json());
    auto created = store->create_session("Memory", secretary_id, directory);
    if (!created)
        return failure_reply(500, "could not create the memory session: " + created.error().to_string());
    // The mark is what find_memory_session looks for; without it the next call would not recognise
    // this session and would create another.
    auto marked = store->update_session(created->id, {{"kind", "memory"}});
    if (!marked)
        return failure_reply(500, "could not create the memory session: " + marked.error().to_string());
    // Read again because "created" was returned before the kind was set; it serves only when the
    // second read gives nothing.
    auto again = store->get_session(created->id);
    return json_response(200, again ? again->to_json() : created->to_json());
}

}  // namespace pelunox::api::memory_routes

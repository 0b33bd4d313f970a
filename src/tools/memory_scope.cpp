// Which memory a memory tool works on: the turn's own memory, the scopes a
// "mem" call may name (global, workspace:<id>, channel:<id> of the run's
// company) and the overview of those scopes.

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "companies/company_lookup.hpp"
#include "core/path_within.hpp"
#include "core/text/unicode.hpp"
#include "memory/memory_entry.hpp"
#include "memory/memory_service.hpp"
#include "memory/scopes.hpp"
#include "memory_report/memory_report.hpp"
#include "models/company_ids.hpp"
#include "services/turn_services.hpp"
#include "stores/files.hpp"
#include "stores/workspace_store.hpp"
#include "tools/tools.hpp"

namespace pelunox::tools {

namespace stdfs = std::filesystem;

namespace {

bool has_channel(const ToolContext& ctx)
{
    // An empty id counts as no channel, so callers may dereference channel_id once this is true.
    return ctx.channel_id && !ctx.channel_id->empty();
}

// The channel whose memory folder has this name: a folder name is the
// channel id with every character other than ASCII letters, digits, "_" and
// "-" replaced, so "tg-1" is the folder of the channel "tg:1". A name that
// matches no known channel is taken as the id itself.
std::string channel_of_folder(const std::vector<std::string>& channel_ids, const std::string& folder)
{
    // An exact id wins over a folder match. If several ids turn into the same folder name, the
    // first in the list is taken.
    if (std::find(channel_ids.begin(), channel_ids.end(), folder) != channel_ids.end())
        return folder;
    for (const auto& id : channel_ids)
        if (memory::sanitize_id(id) == folder)
            return id;
    return folder;
}

}  // namespace

stdfs::path Tools::data_root() const
{
    // Without turn services the default data folder is used, so the memory tools also work outside
    // a running turn.
    return state ? state->data_dir : stores::data_dir();
}

std::string Tools::run_company() const
{
    // A channel decides before a working directory does, in the same order as session_memory. A
    // run marked without_workspace gets the default company even when it has a working directory.
    if (has_channel(ctx))
        return companies::company_for_channel(data_root(), *ctx.channel_id);
    if (ctx.working_dir && !ctx.without_workspace)
        return companies::company_for_workspace_path(data_root(), ctx.working_dir->string());
    return std::string(models::default_company_id);
}

memory::MemoryService Tools::session_memory() const
{
    if (has_channel(ctx))
        return memory::MemoryService::for_channel(data_root(), *ctx.channel_id);
    // This test must come before the workspace case: such a run may still carry a working
    // directory, which would otherwise select that workspace's memory.
    if (ctx.without_workspace)
        return memory::MemoryService::without_workspace(data_root(), ctx.working_dir);
    return memory::MemoryService::for_workspace(data_root(), ctx.working_dir);
}

// Both named forms are compared with run_company before any memory is opened, so a scope of
// another company ends as an error text. Prefixes are case-sensitive, and only the outer
// whitespace is trimmed.
Result<memory::MemoryService> Tools::scoped_memory_service(const std::string& scope_text) const
{
    std::string scope(unicode_trim(scope_text));
    const stdfs::path data = data_root();
    if (scope.empty() || scope == "global")
        return memory::MemoryService::open_for(data, run_company());
    if (scope.size() > 9 && scope.starts_with("workspace:")) {
        // The prefix "workspace:" is ten characters long, so "workspace:ab" gives "ab". The bare
        // prefix gives an empty id, which goes through the same lookup.
        std::string id = scope.substr(10);
        std::optional<stores::Workspace> ws;
        // Without turn services there is no store to ask, so ws stays empty and each workspace
        // scope is reported as unknown.
        if (state)
            ws = state->workspaces().lock()->get_workspace(id);
        if (!ws)
            return fail(fmt::format("unknown workspace scope: {}", id));
        if (models::workspace_company(ws->company_id) != run_company())
            return fail(fmt::format("workspace '{}' belongs to another company", id));
        // A workspace without a folder is passed on as no path at all, not as an empty one.
        std::optional<stdfs::path> path;
        if (!ws->path.empty())
            path = ws->path;
        return memory::MemoryService::for_workspace(data, path);
    }
    if (scope.size() >= 8 && scope.starts_with("channel:")) {
        std::string id = scope.substr(8);
        if (companies::company_for_channel(data, id) != run_company())
            return fail(fmt::format("channel '{}' belongs to another company", id));
        return memory::MemoryService::for_channel(data, id);
    }
    return fail(fmt::format("unknown scope '{}' \u2014 use global, workspace:<id> or channel:<id>", scope));
}

std::string Tools::mem_scopes() const
{
    const stdfs::path data = data_root();
    const std::string company = run_company();
    const stdfs::path global_dir = companies::company_memory_dir(data, company);
    std::vector<std::string> lines;
    // The global line is listed even when it counts 0 memories.
    lines.push_back(fmt::format("global \u2014 {} memories (shared big picture)",
                                memory::MemoryService::open_for(data, company).load_all().size()));

    std::vector<stores::Workspace> workspaces;
    // The store is locked for this one statement only; the memories are loaded afterwards from the
    // copied list.
    if (state)
        workspaces = state->workspaces().lock()->list_workspaces_for(company);
    for (const auto& ws : workspaces) {
        if (ws.path.empty())
            continue;
        size_t own = 0;
        // Entries lying in the company's global folder are left out, since the global line has
        // counted them. If 5 are loaded and 3 of them are global, the workspace shows 2; with none
        // of its own it is not listed.
        for (const auto& s : memory::MemoryService::for_workspace(data, stdfs::path(ws.path)).load_all())
            own += s.folder != global_dir;
        if (own > 0)
            lines.push_back(fmt::format("workspace:{} \u2014 {} memories ({})", ws.id, own, ws.name));
    }

    const stdfs::path channels = data / "ai" / "channels";
    std::vector<std::string> channel_ids;
    // When the file is missing or is not an object the list stays empty, and channel_of_folder
    // then returns folder names as ids.
    if (auto doc = companies::read_json_file(data / "data" / "channels.json"); doc && doc->is_object())
        for (const auto& [key, value] : doc->items())
            channel_ids.push_back(key);
    std::error_code ec;
    stdfs::directory_iterator it(channels, ec);
    // A channels folder that cannot be opened just leaves this part out; the lines gathered so far
    // are still returned.
    if (!ec) {
        for (const auto& item : it) {
            std::error_code dir_ec;
            if (!stdfs::is_directory(item.path() / "memory", dir_ec))
                continue;
            std::string id = channel_of_folder(channel_ids, item.path().filename().string());
            if (companies::company_for_channel(data, id) != company)
                continue;
            size_t own = 0;
            // Counts only entries stored below the channels folder. Unlike a workspace, a channel
            // is listed even when this comes to 0.
            for (const auto& s : memory::MemoryService::for_channel(data, id).load_all())
                own += path_is_under(channels, s.folder);
            lines.push_back(fmt::format("channel:{} \u2014 {} memories", id, own));
        }
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

void Tools::journal_memory_change(const memory_report::MemoryChangeReport& report) const
{
    if (!state)
        return;
    // Recording runs on its own thread, so the tool's answer does not wait for it. The thread may
    // outlive this call and this object, hence the captured copies of state and report. Callers
    // must fill in the report first, as later changes would not reach it.
    std::thread([services = state, report]() { memory_report::record(services->data_dir, services->events, report); })
        .detach();
}

}  // namespace pelunox::tools

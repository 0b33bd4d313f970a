/*
 * Decides which memory folders a request works on and which of their entries it sees.
 * memory_service_for turns the ids of a request into a service, after checking that the channel or
 * workspace belongs to the company. list_scope then loads that service's entries, sorts and
 * filters them, and labels each with its origin, which it works out from the folder the entry was
 * read from.
 */
#include "api/memory_routes/memory_scope.hpp"

#include <algorithm>

#include "app/app_state.hpp"
#include "companies/company_lookup.hpp"
#include "core/path_within.hpp"
#include "models/company_ids.hpp"
#include "stores/workspace_store.hpp"
#include "unicode/case.hpp"

namespace pelunox::api::memory_routes {

namespace fs = std::filesystem;
using pelunox::memory::MemoryEntry;
using pelunox::memory::MemoryService;

MemoryService memory_service_for(app::AppState& app, std::string_view workspace_id, std::string_view channel_id,
                                 std::string_view company_id)
{
    const std::string company = models::normalize_company_id(company_id);
    if (!channel_id.empty()) {
        // The owner is compared before a channel's folder is opened; this check keeps one company
        // from reading another's channel by naming its id.
        if (companies::company_for_channel(app.data_dir, channel_id) == company)
            return MemoryService::for_channel(app.data_dir, channel_id);
        return MemoryService::open_for(app.data_dir, company);
    }
    if (!workspace_id.empty()) {
        auto ws = app.workspaces().lock()->get_workspace(workspace_id);
        // A workspace without a folder has no memory of its own.
        if (ws && !ws->path.empty() && models::workspace_company(ws->company_id) == company)
            return MemoryService::for_workspace(app.data_dir, fs::path(ws->path));
    }
    return MemoryService::open_for(app.data_dir, company);
}

// The three filters must all pass. With query "TEA" an entry whose body holds "green tea" matches,
// but the tag filter "Tea" does not match the tag "tea".
bool memory_matches_filters(const MemoryEntry& entry, std::string_view query, std::string_view kind,
                            std::string_view tag)
{
    if (!query.empty()) {
        const std::string q = unicode::lower_case(query);
        bool hit = unicode::lower_case(entry.body).find(q) != std::string::npos;
        // The tags are searched only when the body had no match, and the search stops at the first
        // hit.
        for (size_t i = 0; !hit && i < entry.tags.size(); ++i)
            hit = unicode::lower_case(entry.tags[i]).find(q) != std::string::npos;
        if (!hit)
            return false;
    }
    if (!kind.empty() && entry.kind != kind)
        return false;
    if (!tag.empty() && std::find(entry.tags.begin(), entry.tags.end(), tag) == entry.tags.end())
        return false;
    return true;
}

std::string_view origin_name(EntryOrigin origin)
{
    switch (origin) {
    case EntryOrigin::Global: return "global";
    case EntryOrigin::Channel: return "channel";
    case EntryOrigin::Workspace: return "workspace";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "global";
}

std::vector<ListedEntry> list_scope(const MemoryService& scope, const fs::path& data_dir, std::string_view company_id,
                                    const MemoryFilters& filters)
{
    // Folders are compared as text, so both sides are normalised first; otherwise "a/./b" and
    // "a/b" would count as different folders.
    const fs::path general = companies::company_memory_dir(data_dir, company_id).lexically_normal();
    const fs::path channels = data_dir / "ai" / "channels";
    auto loaded = scope.load_all();
    // Sorting comes before filtering, and the loop keeps the order, so the result needs no second
    // sort.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const auto& a, const auto& b) { return a.entry.updated > b.entry.updated; });
    std::vector<ListedEntry> out;
    out.reserve(loaded.size());
    for (auto& scoped : loaded) {
        if (!memory_matches_filters(scoped.entry, filters.query, filters.kind, filters.tag))
            continue;
        // Workspace is what remains when a folder is neither the general one nor under the
        // channels folder.
        EntryOrigin origin = EntryOrigin::Workspace;
        if (scoped.folder.lexically_normal() == general)
            origin = EntryOrigin::Global;
        else if (path_is_under(channels.lexically_normal(), scoped.folder.lexically_normal()))
            origin = EntryOrigin::Channel;
        if (filters.own_only && origin == EntryOrigin::Global)
            continue;
        // The folder is moved only now, after the comparisons have used it. It travels with the
        // entry so that a bulk deletion can remove exactly the listed copy.
        out.push_back(ListedEntry{std::move(scoped.folder), origin, std::move(scoped.entry)});
    }
    return out;
}

}  // namespace pelunox::api::memory_routes

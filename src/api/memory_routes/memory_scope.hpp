#pragma once
// Which memory a request acts on, and which entries its filters pass: the
// channel's, the workspace's or the company's general memory, never the
// memory of another company; the listing of a scope (own copies hiding the
// general ones, newest change first) that the list and bulk-delete
// endpoints share.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_entry.hpp"
#include "memory/memory_service.hpp"

namespace pelunox::app {
class AppState;
}

namespace pelunox::api::memory_routes {

// A channel of the company (the workspace id is then ignored), else a
// workspace of the company, else the company's general memory. A channel or
// workspace of another company, or one that does not exist, gives the
// company's general memory. The company id is normalised first.
pelunox::memory::MemoryService memory_service_for(app::AppState& app, std::string_view workspace_id,
                                                  std::string_view channel_id, std::string_view company_id);

// Text filter: the Unicode lower-cased query is a substring of the
// lower-cased body or of a lower-cased tag. Kind and tag compare exactly.
// Empty filters pass everything.
bool memory_matches_filters(const pelunox::memory::MemoryEntry& entry, std::string_view query, std::string_view kind,
                            std::string_view tag);

// Where a listed entry was read from.
enum class EntryOrigin { Global, Channel, Workspace };
std::string_view origin_name(EntryOrigin origin);

struct ListedEntry {
    std::filesystem::path folder;
    EntryOrigin origin = EntryOrigin::Global;
    pelunox::memory::MemoryEntry entry;
};

struct MemoryFilters {
    std::string query;
    std::string kind;
    std::string tag;
    // Leave out the entries of the company's general folder.
    bool own_only = false;
};

// The entries of the scope that pass the filters, newest "updated" first
// (equal times in folder order); an id of an earlier folder hides the same
// id of later ones.
std::vector<ListedEntry> list_scope(const pelunox::memory::MemoryService& scope, const std::filesystem::path& data_dir,
                                    std::string_view company_id, const MemoryFilters& filters);

}  // namespace pelunox::api::memory_routes

#pragma once
// The six file interfaces of a workspace channel ("read_file",
// "list_folder", "search_folder", "write_file", "update_file",
// "delete_file") on the workspace's folder. Every target must lie in that
// folder, links resolved; writes replace files atomically. Callers show an
// error as "Error: …" (tools) or "interface error: …" (workflow nodes).

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/locked.hpp"
#include "stores/forward.hpp"

namespace pelunox::workspace_caps {

// search_folder stops at this many results.
inline constexpr size_t kMaxSearchResults = 50;

// The success text, or the error text as the error's message. Blocks on the
// file work; the store's lock is held only for the lookup.
Result<std::string> call_interface(Locked<stores::WorkspaceStore>& workspaces, std::string_view workspace_id,
                                   std::string_view interface_name, const Json& args);

// Depth-first file-name search below `folder`: appends the full path of
// every entry whose lower-cased name holds the query, entering folders (not
// links) at once, until `results` holds kMaxSearchResults texts.
void walk(const std::string& folder, std::string_view lower_query, std::vector<std::string>& results);

}  // namespace pelunox::workspace_caps

#pragma once
// Filing a document into a workspace's archive: the file moves to
// "<workspace>/archive/<category>/<local %Y-%m>/" under its own name (or
// "<stem> - <n><ext>" when that is taken) and, when a room is named, a line
// for it is added to the room's "File archive" note.
//
// The source, with ".." and symbolic links resolved, must lie inside the
// workspace folder and outside its archive folder. The move never replaces
// a file: a rename that refuses an existing target, a copy that creates its
// target exclusively across file systems, each retrying the next free name,
// so two filings of one name at the same moment keep both documents.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "groups/forward.hpp"
#include "stores/forward.hpp"

namespace pelunox::groups::office {

struct ArchiveRequest {
    std::string workspace_id;  // blank: the room's workspace
    std::string source;        // relative: inside the workspace
    std::string category;      // unusable: "misc"
    std::optional<std::string> group_id;
    std::string by;  // author of the note line
    // Asked about the source path before anything moves (a tool's guard);
    // a text refuses the filing with it.
    std::function<std::optional<std::string>(const std::filesystem::path&)> permit;
};

// The confirmation text, or the error text. Takes each lock for its step.
Result<std::string> archive_file(Locked<GroupStore>& groups, Locked<stores::WorkspaceStore>& workspaces,
                                 const ArchiveRequest& request);

// The category as filed: trimmed of white space and "/", "misc" unless it
// is a relative path of plain parts.
std::string archive_category(std::string_view category);

}  // namespace pelunox::groups::office

#include "fs_inputs/resolve.hpp"

#include <filesystem>
#include <optional>

#include "core/text/utf8.hpp"
#include "fs_inputs/fs_input_store.hpp"
#include "stores/workspace_store.hpp"

namespace pelunox::fs_inputs {

Result<std::string> resolve_entry(Locked<stores::WorkspaceStore>& workspaces, const FsInputEntry& entry)
{
    const std::filesystem::path path(entry.path);
    if (path.is_absolute())
        return utf8_lossy(path.string());
    std::optional<stores::Workspace> workspace;
    if (!entry.workspace.empty())
        workspace = workspaces.lock()->get_workspace(entry.workspace);
    if (!workspace || workspace->path.empty()) {
        const std::string why = entry.workspace.empty() ? "the watcher names no workspace"
                                : !workspace           ? "workspace '" + entry.workspace + "' does not exist"
                                                       : "workspace '" + entry.workspace + "' has no folder";
        return fail("watcher '" + entry.id + "': relative path '" + entry.path + "' cannot be resolved: " + why);
    }
    return utf8_lossy((std::filesystem::path(workspace->path) / path).string());
}

}  // namespace pelunox::fs_inputs

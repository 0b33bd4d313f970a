#pragma once
// Where a watcher looks: its path as it stands when absolute, else joined
// onto the folder of its workspace.

#include <string>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "fs_inputs/forward.hpp"
#include "stores/forward.hpp"

namespace pelunox::fs_inputs {

// Takes the workspace store's lock for the look-up. A relative path whose
// workspace is empty, unknown or has no folder fails with a message saying
// so: it is never taken relative to the process's working folder. The text
// has invalid UTF-8 replaced.
Result<std::string> resolve_entry(Locked<stores::WorkspaceStore>& workspaces, const FsInputEntry& entry);

}  // namespace pelunox::fs_inputs

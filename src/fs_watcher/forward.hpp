#pragma once
// Forward declarations of the file-tree change watcher.

namespace pelunox::fs_watcher {

class FsWatcher;

}  // namespace pelunox::fs_watcher

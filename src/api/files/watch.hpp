#pragma once
// Starting and ending the watch of a folder for the file manager: the
// process-wide watcher counts the requests and publishes "fs.changed".

#include <string_view>

#include "api/files/answer.hpp"
#include "fs_watcher/forward.hpp"

namespace pelunox::api::files {

// POST /api/fs/watch: {"ok", "watching", "installed"} or, with `unwatch`,
// {"ok", "watching": false}.
Answer fs_watch(fs_watcher::FsWatcher& watcher, std::string_view path, bool unwatch);

}  // namespace pelunox::api::files

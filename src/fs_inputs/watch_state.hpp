#pragma once
// What the watch loop remembers between passes: the signature each watcher
// showed at its last check and when that check was. One pass (tick) checks
// the watchers that are due and turns the differences into events. The
// state belongs to the loop alone and is not locked.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "fs_inputs/fs_event.hpp"
#include "fs_inputs/fs_input_store.hpp"
#include "fs_inputs/signature.hpp"

namespace pelunox::fs_inputs {

// The watched path of a watcher (resolve_entry over the workspace store in
// the manager); a failure means the watcher sees nothing.
using PathResolver = std::function<Result<std::string>(const FsInputEntry&)>;

class FsWatchState {
public:
    // One pass over the watchers in store order at `now` (seconds since
    // 1970). A watcher is due when it is enabled, has a path, and at least
    // interval_secs (1 for 0) have passed since its last check; a clock set
    // back waits until it passes the last check again. The first check of a
    // watcher is its baseline and reports nothing. Per watcher: "new" and
    // "modified" in byte order of the names, then "deleted" in byte order;
    // ignored names never. Blocks on the file system.
    std::vector<FsEvent> tick(const std::vector<FsInputEntry>& entries, std::uint64_t now,
                              const PathResolver& resolve);

    // Forgets every snapshot and check time.
    void clear();

    std::map<std::string, Signature> snapshots;
    std::map<std::string, std::uint64_t> last_checked;

private:
    // Watchers whose path could not be resolved at their last check, so the
    // reason is logged once, not at every pass.
    std::set<std::string> unresolved_;
};

}  // namespace pelunox::fs_inputs

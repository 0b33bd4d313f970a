#pragma once
// FsWatcher: keeps the user interface's file tree up to date. Each watched
// root (keyed by its canonical path) has one tree watcher and a count of the
// watch requests not yet undone; its notifications go through a queue to a
// thread of its own that publishes them as one "fs.changed" event 300 ms
// after the last change of a burst. Nothing is kept on disk.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "events/forward.hpp"
#include "fs_watcher/tree_watcher.hpp"

namespace pelunox::fs_watcher {

inline constexpr std::chrono::milliseconds kQuietTime{300};

class FsWatcher {
public:
    explicit FsWatcher(events::EventBus& bus, std::chrono::milliseconds quiet_time = kQuietTime);
    ~FsWatcher();
    FsWatcher(const FsWatcher&) = delete;
    FsWatcher& operator=(const FsWatcher&) = delete;

    // True when a new watcher was installed, false when the root was already
    // watched and only its count went up; or "watcher init failed: …" /
    // "watcher subscribe failed: …". Blocks while the tree's folders are
    // walked.
    Result<bool> watch(const std::filesystem::path& path);
    // Drops one watch request of the root; a path not watched changes
    // nothing. The last one stops the root after publishing what is pending.
    void unwatch(const std::filesystem::path& path);

    // The number of roots watched now.
    size_t root_count();

    struct Root;

private:
    events::EventBus& bus_;
    std::chrono::milliseconds quiet_time_;
    std::mutex mu_;
    std::map<std::filesystem::path, std::unique_ptr<Root>> roots_;
};

// The change record of a notification: {"kind", "paths"} with every path
// shown under the requested root; nothing for access and unclassified
// notifications or when no path lies under the root.
std::optional<Json> event_to_json(const Notification& notification, const std::filesystem::path& canonical_root,
                                  const std::filesystem::path& requested_root);

// Publishes "fs.changed" {"root", "events"} on the global channel.
void emit_changed(events::EventBus& bus, const std::filesystem::path& requested_root, Json records);

}  // namespace pelunox::fs_watcher

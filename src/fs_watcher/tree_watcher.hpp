#pragma once
// The operating system's change notifications for one folder tree, on
// inotify: one watch per folder of the tree and for every folder created or
// moved into it later. A reader thread of its own calls the handler for each
// notification; dropping the watcher stops the thread (woken through an
// eventfd) and closes the watches.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

struct inotify_event;

namespace pelunox::fs_watcher {

enum class ChangeKind {
    Create,
    ModifyData,
    ModifyMetadata,
    ModifyName,  // a move in or out of a watched folder
    Remove,
    Access,
    Other,
};

struct Notification {
    ChangeKind kind = ChangeKind::Other;
    std::vector<std::filesystem::path> paths;
};

class TreeWatcher {
public:
    using Handler = std::function<void(Notification)>;

    // Fails with the facility's error text.
    static Result<std::unique_ptr<TreeWatcher>> create(Handler handler);
    ~TreeWatcher();
    TreeWatcher(const TreeWatcher&) = delete;
    TreeWatcher& operator=(const TreeWatcher&) = delete;

    // Watches the folder and every folder below it (links are not entered)
    // and starts the reader thread. Fails with the facility's error text
    // when the folder itself cannot be watched or the watch limit is reached.
    Result<void> watch_recursive(const std::filesystem::path& root);

    // Waits until every change the kernel had queued when called has gone
    // through the handler (a change made before the call is then seen), or
    // until `at_most` has passed while changes keep coming. Not to be called
    // from the handler.
    void settle(std::chrono::milliseconds at_most);

private:
    TreeWatcher(int inotify_fd, int wake_fd, Handler handler);
    // Adds watches for the folder and below; errno of the first failure
    // that counts (the folder itself, or the watch limit), else 0.
    int add_tree(const std::filesystem::path& folder, bool report_entries);
    void read_loop();
    void dispatch(const ::inotify_event& event);

    int inotify_fd_;
    int wake_fd_;
    Handler handler_;
    std::filesystem::path root_;
    std::mutex mu_;  // guards folders_
    std::unordered_map<int, std::filesystem::path> folders_;
    // Set from before the reader takes notifications from the kernel until
    // they have been handled; `settle` waits on it.
    std::atomic<bool> busy_{false};
    std::mutex settle_mu_;
    std::condition_variable settled_;
    std::thread reader_;
};

}  // namespace pelunox::fs_watcher

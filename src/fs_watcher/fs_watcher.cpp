/*
 * Turns raw tree notifications into batched bus events, with two threads for each watched root.
 * The TreeWatcher's reader pushes into a queue; the publisher runs debounce_loop, which converts
 * notifications with event_to_json, gathers the records and sends them through emit_changed. The
 * map of roots and their counts are guarded by mu_, while each queue has a lock of its own, so
 * neither thread needs mu_. The bus is held by reference and must outlive the FsWatcher, since
 * stopping a root may still publish.
 */
#include "fs_watcher/fs_watcher.hpp"

#include <condition_variable>
#include <deque>
#include <thread>

#include "core/path_within.hpp"
#include "core/text/utf8.hpp"
#include "events/bus.hpp"

namespace pelunox::fs_watcher {

namespace {

namespace sfs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Makes different spellings of one folder, such as a path through a link, share one map entry. A
// path that cannot be resolved is used as given.
sfs::path key_of(const sfs::path& path)
{
    std::error_code ec;
    sfs::path canonical = sfs::canonical(path, ec);
    return ec ? path : canonical;
}

// Notifications from the reader thread to the root's publishing thread.
class NotificationQueue {
public:
    void push(Notification n)
    {
        std::lock_guard lock(mu_);
        if (closed_)
            return;
        items_.push_back(std::move(n));
        cv_.notify_one();
    }
    void close()
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_one();
    }
    enum class Wait { Item, Deadline, Closed };
    // The next notification, or why there is none.
    Wait pop(std::optional<SteadyClock::time_point> deadline, Notification& out)
    {
        std::unique_lock lock(mu_);
        auto ready = [&] { return !items_.empty() || closed_; };
        if (deadline) {
            if (!cv_.wait_until(lock, *deadline, ready))
                return Wait::Deadline;
        } else {
            cv_.wait(lock, ready);
        }
        // Tested after the wait, so that items left at the close are still handed out one by one;
        // Closed is returned only once the queue is empty.
        if (items_.empty())
            return Wait::Closed;
        out = std::move(items_.front());
        items_.pop_front();
        return Wait::Item;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Notification> items_;
    bool closed_ = false;
};

// One root's publishing loop: records gather while notifications come less
// than the quiet time apart, then go out as one event.
void debounce_loop(events::EventBus& bus, sfs::path canonical_root, sfs::path requested_root,
                   std::shared_ptr<NotificationQueue> queue, std::chrono::milliseconds quiet_time)
{
    Json pending = Json::array();
    std::optional<SteadyClock::time_point> deadline;
    for (;;) {
        Notification n;
        auto got = queue->pop(deadline, n);
        if (got == NotificationQueue::Wait::Item) {
            if (auto record = event_to_json(n, canonical_root, requested_root)) {
                pending.push_back(std::move(*record));
                // Only a notification that yields a record moves the deadline. With 300 ms of
                // quiet time, records at 0, 200 and 450 ms move it to 300, 500 and 750, so one
                // event with three records goes out at about 750 ms.
                deadline = SteadyClock::now() + quiet_time;
            }
            continue;
        }
        if (!pending.empty()) {
            emit_changed(bus, requested_root, std::move(pending));
            pending = Json::array();
        }
        // With no deadline the next pop sleeps until something arrives or the queue is closed.
        deadline.reset();
        if (got == NotificationQueue::Wait::Closed)
            return;
    }
}

}  // namespace

struct FsWatcher::Root {
    std::shared_ptr<NotificationQueue> queue;
    std::unique_ptr<TreeWatcher> watcher;
    std::thread publisher;
    unsigned refs = 1;

    ~Root()
    {
        // The reader stops first, so nothing is queued after the close; the
        // publisher then sends what is pending and ends.
        watcher.reset();
        queue->close();
        if (publisher.joinable())
            publisher.join();
    }
};

FsWatcher::FsWatcher(events::EventBus& bus, std::chrono::milliseconds quiet_time)
    : bus_(bus), quiet_time_(quiet_time)
{
}

// Defaulted here, where Root is a complete type; destroying the map runs ~Root for each entry and
// so joins the threads.
FsWatcher::~FsWatcher() = default;

Result<bool> FsWatcher::watch(const sfs::path& path)
{
    sfs::path key = key_of(path);
    // Held through the whole folder walk, so two requests for the same new root cannot both
    // install a watcher; other calls wait meanwhile.
    std::lock_guard lock(mu_);
    if (auto it = roots_.find(key); it != roots_.end()) {
        // The root keeps the spelling of its first request: a later one that writes the path
        // differently still gets events shown under the first.
        ++it->second->refs;
        return false;
    }
    auto queue = std::make_shared<NotificationQueue>();
    // The handler shares ownership of the queue. The reader starts inside watch_recursive, before
    // the publisher exists, and what it pushes until then waits in the queue.
    auto watcher = TreeWatcher::create([queue](Notification n) { queue->push(std::move(n)); });
    if (!watcher)
        return fail("watcher init failed: " + watcher.error().message());
    if (auto subscribed = (*watcher)->watch_recursive(key); !subscribed)
        return fail("watcher subscribe failed: " + subscribed.error().message());
    auto root = std::make_unique<Root>();
    root->queue = queue;
    root->watcher = std::move(*watcher);
    root->publisher = std::thread(debounce_loop, std::ref(bus_), key, path, queue, quiet_time_);
    roots_.emplace(key, std::move(root));
    return true;
}

void FsWatcher::unwatch(const sfs::path& path)
{
    sfs::path key = key_of(path);
    std::unique_ptr<Root> removed;
    {
        std::lock_guard lock(mu_);
        auto it = roots_.find(key);
        if (it == roots_.end())
            return;
        // After two watches, one unwatch leaves a count of 1 and the next one takes the root out.
        if (it->second->refs > 1) {
            --it->second->refs;
            return;
        }
        removed = std::move(it->second);
        roots_.erase(it);
    }
    // Stopped outside the lock: the publisher may still be sending.
    removed.reset();
}

size_t FsWatcher::root_count()
{
    std::lock_guard lock(mu_);
    return roots_.size();
}

std::optional<Json> event_to_json(const Notification& notification, const sfs::path& canonical_root,
                                  const sfs::path& requested_root)
{
    const char* kind = nullptr;
    switch (notification.kind) {
    case ChangeKind::Create: kind = "created"; break;
    case ChangeKind::ModifyName: kind = "renamed"; break;
    case ChangeKind::ModifyData:
    case ChangeKind::ModifyMetadata: kind = "modified"; break;
    case ChangeKind::Remove: kind = "removed"; break;
    case ChangeKind::Access:
    case ChangeKind::Other: return std::nullopt;
    }
    Json paths = Json::array();
    for (const auto& path : notification.paths) {
        // Three attempts in turn: the reported path against the canonical root, its resolved form
        // against the same root, then the reported path against the requested root. The second
        // needs the path to exist, so it cannot help with a removed one. With /data/p requested as
        // /ws/p, a change to /data/p/src/a.c is shown as /ws/p/src/a.c.
        std::optional<sfs::path> part = path_part_under(canonical_root, path);
        if (!part) {
            std::error_code ec;
            sfs::path canonical = sfs::canonical(path, ec);
            if (!ec)
                part = path_part_under(canonical_root, canonical);
        }
        if (!part)
            part = path_part_under(requested_root, path);
        if (!part)
            continue;
        // Appending an empty part would leave a trailing slash on the root.
        sfs::path shown = part->empty() ? requested_root : requested_root / *part;
        paths.push_back(utf8_lossy(shown.native()));
    }
    if (paths.empty())
        return std::nullopt;
    Json record = Json::object();
    record["kind"] = kind;
    record["paths"] = std::move(paths);
    return record;
}

void emit_changed(events::EventBus& bus, const sfs::path& requested_root, Json records)
{
    Json data = Json::object();
    data["root"] = utf8_lossy(requested_root.native());
    data["events"] = std::move(records);
    events::emit_global(bus, "fs.changed", std::move(data));
}

}  // namespace pelunox::fs_watcher

/*
 * Keeps a map from inotify watch descriptors to folder paths and uses it to turn kernel events
 * into Notifications. watch_recursive fills the map through add_tree and then starts read_loop,
 * which hands events to dispatch; dispatch calls add_tree again for folders that appear later. The
 * handler runs on the reader thread, so it must not destroy the watcher, whose destructor joins
 * that thread. busy_ and settled_ let settle, called from another thread, tell when the queue has
 * been worked off.
 */
#include "fs_watcher/tree_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelunox::fs_watcher {

namespace {

namespace sfs = std::filesystem;

// The last three are options rather than events: a path that is not a folder is refused, a link is
// not followed, and files already unlinked but still open stay silent.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string errno_message(int err) { return std::strerror(err); }

}  // namespace

Result<std::unique_ptr<TreeWatcher>> TreeWatcher::create(Handler handler)
{
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return fail(errno_message(errno));
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail(errno_message(err));
    }
    return std::unique_ptr<TreeWatcher>(new TreeWatcher(fd, wake, std::move(handler)));
}

TreeWatcher::TreeWatcher(int inotify_fd, int wake_fd, Handler handler)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), handler_(std::move(handler))
{
}

TreeWatcher::~TreeWatcher()
{
    // The reader runs only after a successful watch_recursive. It must have ended before the
    // descriptors are closed, because it polls and reads them.
    if (reader_.joinable()) {
        uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
        reader_.join();
    }
    ::close(inotify_fd_);
    ::close(wake_fd_);
}

Result<void> TreeWatcher::watch_recursive(const sfs::path& root)
{
    // Set before the thread starts, so the reader can use it without a lock. Succeeding twice on
    // one watcher is not allowed: assigning to a running std::thread ends the program.
    root_ = root;
    if (int err = add_tree(root, false); err != 0)
        return fail(errno_message(err));
    reader_ = std::thread([this] { read_loop(); });
    return ok();
}

void TreeWatcher::settle(std::chrono::milliseconds at_most)
{
    const auto until = std::chrono::steady_clock::now() + at_most;
    std::unique_lock lock(settle_mu_);
    for (;;) {
        // Queued and not yet read, then read and not yet handled: a batch the
        // reader took before the first check is still marked busy at the
        // second.
        int queued = 0;
        if (::ioctl(inotify_fd_, FIONREAD, &queued) != 0)
            return;
        if (queued == 0 && !busy_.load())
            return;
        if (std::chrono::steady_clock::now() >= until)
            return;
        settled_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

int TreeWatcher::add_tree(const sfs::path& folder, bool report_entries)
{
    // The watch goes in before the listing, so an entry made in between is not missed; with
    // report_entries it may be reported twice, once by the listing and once by its own event.
    int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), kMask);
    if (wd < 0)
        return errno;
    {
        std::lock_guard lock(mu_);
        // inotify returns the existing descriptor for a folder it already watches, so a folder
        // moved within the tree has its old path replaced here.
        folders_[wd] = folder;
    }
    std::error_code ec;
    for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        // Entries made before the watch of a new folder was in place.
        if (report_entries)
            handler_(Notification{ChangeKind::Create, {it->path()}});
        if (type_ec || !sfs::is_directory(status))
            continue;
        // Other errors, such as a sub-folder deleted since the listing, only leave that branch
        // unwatched; at the watch limit the walk stops.
        if (int err = add_tree(it->path(), report_entries); err == ENOSPC)
            return err;
    }
    return 0;
}

void TreeWatcher::read_loop()
{
    alignas(::inotify_event) char buffer[64 * 1024];
    for (;;) {
        struct pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        for (;;) {
            busy_.store(true);
            // The descriptor does not block: once the queue is empty read gives -1, which counts
            // as zero bytes below and ends the inner loop.
            ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
            for (char* p = buffer; p < buffer + std::max<ssize_t>(n, 0);) {
                auto* event = reinterpret_cast<::inotify_event*>(p);
                dispatch(*event);
                p += sizeof(::inotify_event) + event->len;
            }
            busy_.store(false);
            {
                // settle holds this lock from its check of busy_ until it starts to wait, so
                // passing through it here keeps the wake-up from falling between the two.
                std::lock_guard lock(settle_mu_);
            }
            settled_.notify_all();
            if (n <= 0)
                break;
        }
    }
}

void TreeWatcher::dispatch(const ::inotify_event& event)
{
    // Tested before the lookup, because an overflow event belongs to no watch descriptor.
    if (event.mask & IN_Q_OVERFLOW) {
        // Changes were lost: the whole tree may have changed.
        handler_(Notification{ChangeKind::ModifyData, {root_}});
        return;
    }
    sfs::path folder;
    {
        std::lock_guard lock(mu_);
        auto it = folders_.find(event.wd);
        if (it == folders_.end())
            return;
        folder = it->second;
        // The kernel has already dropped this watch, so its entry goes too and nothing is
        // reported.
        if (event.mask & IN_IGNORED) {
            folders_.erase(it);
            return;
        }
    }
    // An event about the watched folder itself carries no name, so the folder's own path is used.
    sfs::path path = event.len > 0 && event.name[0] ? folder / event.name : folder;
    const bool is_dir = event.mask & IN_ISDIR;
    if (event.mask & IN_CREATE) {
        handler_(Notification{ChangeKind::Create, {path}});
        if (is_dir)
            add_tree(path, true);
    } else if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
        handler_(Notification{ChangeKind::ModifyName, {path}});
        // A folder moved in brings its contents along; they get watches but no notifications of
        // their own, unlike the contents of a newly created folder.
        if (is_dir && (event.mask & IN_MOVED_TO))
            add_tree(path, false);
    } else if (event.mask & (IN_DELETE | IN_DELETE_SELF)) {
        // A watched folder reports its own removal once its parent has
        // reported it as an entry; only the tree's root is reported by itself.
        if ((event.mask & IN_DELETE_SELF) && folder != root_)
            return;
        handler_(Notification{ChangeKind::Remove, {path}});
    } else if (event.mask & IN_ATTRIB) {
        handler_(Notification{ChangeKind::ModifyMetadata, {path}});
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        handler_(Notification{ChangeKind::ModifyData, {path}});
    } else if (event.mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)) {
        handler_(Notification{ChangeKind::Access, {path}});
    }
}

}  // namespace pelunox::fs_watcher

/*
 * Watches child processes from one background thread that waits in epoll on their process
 * descriptors. watch_exit registers a child together with a ChildShared record; when the child
 * exits, the thread kills what is left of its tree, reaps it, stores the status in that record and
 * calls the owner back. Process later reads the outcome from the shared record under its mutex.
 * Where call_m_ and m_ are both taken, call_m_ comes first.
 */
#include "platform/child_watch.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>

namespace pelunox::platform::detail {

namespace {

ExitStatus status_of(const siginfo_t& si)
{
    ExitStatus s;
    if (si.si_code == CLD_EXITED) {
        s.code = si.si_status;
    } else {
        // A child killed by signal 9 gets signal 9 and code 137, the shell's convention of 128
        // plus the signal.
        s.signal = si.si_status;
        s.code = 128 + si.si_status;
    }
    return s;
}

class Watcher {
public:
    static Watcher& get()
    {
        static Watcher* w = new Watcher();  // lives for the process; its thread never ends
        return *w;
    }

    Result<std::uint64_t> add(pid_t pid, int pidfd, std::shared_ptr<ChildShared> shared,
                              std::function<void(ExitStatus)> on_exit)
    {
        if (epoll_ < 0)
            return fail(fmt::format("cannot watch child processes: {}", std::strerror(start_errno_)));
        if (pidfd < 0)
            return fail("cannot watch the child: the kernel gives no process descriptors");
        // The watcher holds its own duplicate, so its registration does not depend on how long the
        // caller keeps pidfd open.
        int fd = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return fail(fmt::format("cannot watch the child: {}", std::strerror(errno)));
        // Held until the entry is stored: a child that has already exited makes the descriptor
        // readable at once, and ended must then wait here instead of finding no entry.
        std::lock_guard lock(m_);
        std::uint64_t id = next_id_++;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The event carries an id that is not reused, so an event already fetched for a forgotten
        // child matches no entry and is ignored.
        ev.data.u64 = id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            int err = errno;
            ::close(fd);
            return fail(fmt::format("cannot watch the child: {}", std::strerror(err)));
        }
        entries_.emplace(id, Entry{pid, fd, std::move(shared), std::move(on_exit)});
        return id;
    }

    // From another thread, this waits for a running callback to finish, so the callback neither
    // runs nor starts once forget returns. On the watcher thread call_m_ is already held by ended,
    // and locking it again would deadlock. An unknown id, such as that of a child already handled,
    // does nothing.
    void forget(std::uint64_t id)
    {
        std::unique_lock calling(call_m_, std::defer_lock);
        if (std::this_thread::get_id() != thread_id_)
            calling.lock();
        std::lock_guard lock(m_);
        auto it = entries_.find(id);
        if (it == entries_.end())
            return;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
        ::close(it->second.fd);
        entries_.erase(it);
    }

private:
    struct Entry {
        pid_t pid;
        int fd;
        std::shared_ptr<ChildShared> shared;
        std::function<void(ExitStatus)> on_exit;
    };

    Watcher()
    {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            start_errno_ = errno;
            return;
        }
        std::thread t([this] { run(); });
        // No child can be added before the constructor returns, so the id is set before the first
        // callback can compare against it.
        thread_id_ = t.get_id();
        t.detach();
    }

    void run()
    {
        epoll_event events[16];
        while (true) {
            int n = ::epoll_wait(epoll_, events, 16, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int i = 0; i < n; ++i)
                ended(events[i].data.u64);
        }
    }

    // The child of the entry has exited: what is left of its tree is killed
    // while the child still holds its group id, the child is reaped, and the
    // owner hears of it.
    void ended(std::uint64_t id)
    {
        std::lock_guard calling(call_m_);
        Entry entry;
        {
            std::lock_guard lock(m_);
            auto it = entries_.find(id);
            if (it == entries_.end())
                return;
            // The entry is moved out and erased so that m_ is free during the kill, the wait and
            // the callback; the callback may therefore add or forget children.
            entry = std::move(it->second);
            entries_.erase(it);
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.fd, nullptr);
        }
        std::optional<ExitStatus> status;
        {
            std::lock_guard child(entry.shared->m);
            // Once the child is reaped its pid may belong to another process, so neither the kill
            // nor the wait may run again.
            if (!entry.shared->reaped) {
                kill_process_tree(entry.pid);
                child_reaping(entry.pid);
                siginfo_t si{};
                int r;
                do {
                    r = ::waitid(P_PID, static_cast<id_t>(entry.pid), &si, WEXITED);
                } while (r < 0 && errno == EINTR);
                if (r == 0) {
                    // A status recorded earlier takes precedence over the one found here.
                    if (!entry.shared->status)
                        entry.shared->status = status_of(si);
                    entry.shared->reaped = true;
                }
            }
            // Copied under the lock, so the callback below runs without it and may call
            // Process::reaped, which takes the same mutex.
            status = entry.shared->status;
        }
        ::close(entry.fd);
        if (status && entry.on_exit)
            entry.on_exit(*status);
    }

    std::mutex m_;       // entries_
    std::mutex call_m_;  // held while an exit is handled, callback included
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 1;
    // Stays -1 when epoll could not be created; add then reports start_errno_ for each request.
    int epoll_ = -1;
    int start_errno_ = 0;
    std::thread::id thread_id_;
};

}  // namespace

Result<std::uint64_t> watch_child(pid_t pid, int pidfd, std::shared_ptr<ChildShared> shared,
                                  std::function<void(ExitStatus)> on_exit)
{
    return Watcher::get().add(pid, pidfd, std::move(shared), std::move(on_exit));
}

void forget_child(std::uint64_t id) { Watcher::get().forget(id); }

}  // namespace pelunox::platform::detail

namespace pelunox::platform {

// Copies the watcher's result into the object's own fields once; later calls change nothing.
void Process::catch_up()
{
    if (!shared_)
        return;
    std::lock_guard lock(shared_->m);
    if (shared_->reaped && !reaped_) {
        reaped_ = true;
        status_ = shared_->status;
    }
}

// Being const, it looks at the shared record without copying it, so status_ stays as it was until
// catch_up runs.
bool Process::reaped() const
{
    if (reaped_ || !shared_)
        return reaped_;
    std::lock_guard lock(shared_->m);
    return shared_->reaped;
}

Result<void> Process::watch_exit(std::function<void(ExitStatus)> on_exit)
{
    if (pid_ <= 0)
        return fail("no child process");
    if (watch_id_)
        return fail("the child is already watched");
    auto shared = std::make_shared<detail::ChildShared>();
    // Starting from the current state tells the watcher when the child has already been reaped, so
    // it leaves that pid alone.
    shared->reaped = reaped_;
    shared->status = status_;
    auto id = TRY(detail::watch_child(pid_, exit_fd_.get(), shared, std::move(on_exit)));
    // Stored only after registration succeeded, so a failed attempt leaves the object unwatched
    // and watch_exit can be called again.
    shared_ = std::move(shared);
    watch_id_ = id;
    return ok();
}

}  // namespace pelunox::platform

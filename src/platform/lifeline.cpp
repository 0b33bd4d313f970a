// The children of this process that are not reaped yet, and what ends them
// when this process ends: in order (end_every_child), or however it ends
// (the watchdog).
//
// The watchdog is one process forked from this one at the first child, in
// a session and process group of its own, so that whatever ends this
// process's group (a SIGKILL of the whole group, a hang-up) leaves it to do
// its work. It keeps the process group of every such child (each child leads a group of
// its own), told through a pipe whose only writer is this process: a record
// per child started and one per child about to be reaped. When the pipe ends
// (every writer gone: this process has ended, a SIGKILL included) or its
// parent changes, it ends each group it still holds, and so the children's
// own children that stayed in their group (SIGTERM, then SIGKILL after a
// second at the most), and leaves. Between its fork and
// its end it makes system calls only, as a child forked from a threaded
// process must.

#include "platform/peer_process.hpp"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "platform/child_watch.hpp"
#include "platform/process.hpp"

namespace pelunox::platform {

namespace {

constexpr int kMaxGroups = 8192;

struct Live {
    std::mutex m;
    std::set<pid_t> pids;
    int pipe_w = -1;           // to the watchdog; -1 before the first child
    pid_t pipe_of = 0;         // the process that started that watchdog
    pid_t groups[kMaxGroups];  // the watchdog's own list, filled after its fork
};

Live& live()
{
    static Live* l = new Live;  // never destroyed: children may be reaped while the process exits
    return *l;
}

[[noreturn]] void watchdog(int fd, pid_t parent, pid_t* groups)
{
    // Its own session first: a signal to the parent's group or session
    // (a terminal's, or one sent to the whole group) is the parent's to
    // handle, and the watchdog must outlive it to do its work. Those
    // signals are ignored too, for one sent before the new session.
    ::prctl(PR_SET_NAME, "child-watchdog", 0, 0, 0);
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE})
        ::sigaction(sig, &ignore, nullptr);
    // Nothing of the parent's stays open here: a pipe end or a listening
    // socket held by the watchdog would keep its peer waiting.
    int null = ::open("/dev/null", O_RDWR);
    for (int std_fd = 0; std_fd < 3; ++std_fd)
        if (null >= 0)
            ::dup2(null, std_fd);
    if (fd != 3) {
        ::dup2(fd, 3);
        fd = 3;
    }
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
#endif
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    int count = 0;
    bool ended = false;
    while (!ended) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 250);
        // Everything written is read before the groups are killed: a group
        // about to be reaped has said so, and its id may be another's soon.
        for (;;) {
            int32_t records[256];
            ssize_t n = ::read(fd, records, sizeof records);
            if (n == 0) {
                ended = true;
                break;
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN)
                    ended = true;
                break;
            }
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(int32_t)); ++i) {
                const int32_t r = records[i];
                if (r > 0) {
                    if (count < kMaxGroups)
                        groups[count++] = r;
                } else {
                    for (int j = 0; j < count; ++j)
                        if (groups[j] == -r) {
                            groups[j] = groups[--count];
                            break;
                        }
                }
            }
        }
        if (::getppid() != parent)
            ended = true;
    }
    // Asked first (a browser saves its profile on SIGTERM), killed after a
    // second at the most.
    for (int j = 0; j < count; ++j) {
        ::kill(-groups[j], SIGTERM);
        ::kill(groups[j], SIGTERM);
    }
    for (int round = 0; round < 50; ++round) {
        bool left = false;
        for (int j = 0; j < count && !left; ++j)
            left = ::kill(-groups[j], 0) == 0 || ::kill(groups[j], 0) == 0;
        if (!left)
            break;
        timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    for (int j = 0; j < count; ++j) {
        ::kill(-groups[j], SIGKILL);
        ::kill(groups[j], SIGKILL);
    }
    ::_exit(0);
}

// Starts the watchdog of this process when it has none; under the lock.
void ensure_watchdog(Live& l)
{
    const pid_t self = ::getpid();
    if (l.pipe_w >= 0 && l.pipe_of == self)
        return;
    // A copy of this process made by fork (without exec) has a watchdog of
    // its own; the one of the process it was copied from is not its own.
    if (l.pipe_w >= 0)
        ::close(l.pipe_w);
    l.pipe_w = -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        watchdog(fds[0], self, l.groups);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return;
    }
    // The watchdog is reaped by whoever outlives it: it leaves only once
    // this process has gone, or reaped here when it ends before.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    l.pipe_w = fds[1];
    l.pipe_of = self;
}

void tell_watchdog(Live& l, int32_t record)
{
    if (l.pipe_w < 0 || l.pipe_of != ::getpid())
        return;
    while (::write(l.pipe_w, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

bool leader_exited(pid_t pid)
{
    siginfo_t si{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
}

}  // namespace

void detail::child_started(pid_t pid)
{
    Live& l = live();
    std::lock_guard lock(l.m);
    l.pids.insert(pid);
    ensure_watchdog(l);
    tell_watchdog(l, pid);
}

void detail::child_reaping(pid_t pid)
{
    detail::forget_model_child(pid);
    Live& l = live();
    std::lock_guard lock(l.m);
    if (l.pids.erase(pid))
        tell_watchdog(l, -pid);
}

void end_every_child(std::chrono::milliseconds grace)
{
    using clock = std::chrono::steady_clock;
    Live& l = live();
    auto each = [&](auto&& f) {
        // Under the lock: a child is only signalled before its reaping has
        // begun, while its pid and group id are still its own.
        std::lock_guard lock(l.m);
        for (pid_t pid : l.pids)
            f(pid);
    };
    auto all_exited = [&] {
        bool all = true;
        each([&](pid_t pid) { all = all && leader_exited(pid); });
        return all;
    };
    each([](pid_t pid) { detail::terminate_process_tree(pid); });
    for (auto until = clock::now() + grace; clock::now() < until && !all_exited();)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // What is left, of the children and of what they started, is killed,
    // and the children's ends are waited for.
    each([](pid_t pid) { detail::kill_process_tree(pid); });
    for (auto until = clock::now() + std::chrono::seconds(2); clock::now() < until && !all_exited();)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace pelunox::platform

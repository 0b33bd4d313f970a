// The children of this process that are not reaped yet, and what ends them
// when this process ends: in order (end_every_child), or however it ends
// (the watchdog).
//
// The watchdog is one process forked from this one at the first child, in
// a session and process group of its own, so that whatever ends this
// process's group (a SIGKILL of the whole group, a hang-up) leaves it to do
// its work. It keeps the process group of every such child (each child leads a group of
// its own), told through a socket whose other end only this process holds: a
// record per child started (with the child's start time) and one per child
// about to be reaped. When the socket ends (its other end gone: this process
// has ended, a SIGKILL included) or its parent changes, it ends each group it
// still holds and that is still this process's (see still_ours), and so
// the children's own children that stayed in their group (SIGTERM, then
// SIGKILL after a second at the most), then every process of the model's
// namespace and of the model's sessions it was told of (where there is no
// namespace), and leaves. The namespace comes with a descriptor of it, which
// the watchdog keeps: a namespace is known by its inode number, which the
// kernel hands to the next namespace made anywhere once the old one is gone,
// and a namespace stays as long as a descriptor holds it. Between its fork
// and its end it makes system calls only, as a child forked from a threaded
// process must.

#include "platform/peer_process.hpp"
#include <dirent.h>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_watch.hpp"
#include "platform/process.hpp"

namespace pelunox::platform {

namespace {

constexpr int kMaxGroups = 8192;

struct Live {
    std::mutex m;
    std::set<pid_t> pids;
    int pipe_w = -1;                   // to the watchdog; -1 before the first child
    pid_t pipe_of = 0;                 // the process that started that watchdog
    pid_t groups[kMaxGroups];          // the watchdog's own list, filled after its fork
    std::uint32_t starts[kMaxGroups];  // and the start time of each group's leader
    // The model's user namespace (its inode; 0 when none): every process in
    // it, or in one made inside it, is ended with this process. The
    // descriptor holds it, so that the number stays its own.
    std::uint32_t model_ns = 0;
    int model_ns_fd = -1;
    // The sessions of the model's confined children (without namespaces),
    // each with the chat session it runs for; and the watchdog's own list.
    std::map<pid_t, std::string> model_sessions;
    pid_t sessions[kMaxGroups];
};

// The record that announces the model's namespace; its inode follows.
constexpr int32_t kNamespaceRecord = INT32_MIN;
// The records of a session of the model's held and gone; its id follows.
constexpr int32_t kSessionRecord = INT32_MIN + 1;
constexpr int32_t kSessionGoneRecord = INT32_MIN + 2;

// The fields of /proc/<digits>/stat after its command ("pid (comm) S ppid
// ..."; comm may hold spaces and ")"), read into `buf`: where the state
// field starts and the length read, or -1 when there is no such process.
// System calls only.
long stat_after_command(const char* digits, char (&buf)[1024], long& n)
{
    char path[64] = "/proc/";
    size_t len = 6;
    for (const char* c = digits; *c && len < 40; ++c)
        path[len++] = *c;
    const char tail[] = "/stat";
    for (size_t i = 0; i < sizeof tail; ++i)
        path[len + i] = tail[i];
    int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0)
        return -1;
    n = ::syscall(SYS_read, fd, buf, sizeof buf - 1);
    ::syscall(SYS_close, fd);
    long close = -1;
    for (long i = 0; i < n; ++i)
        if (buf[i] == ')')
            close = i;
    long at = close + 2;
    return close < 0 || at >= n ? -1 : at;
}

// Moves `at` past `count` fields of a stat line.
long skip_fields(const char* buf, long n, long at, int count)
{
    for (int field = 0; field < count; ++field) {
        while (at < n && buf[at] != ' ')
            ++at;
        ++at;
    }
    return at;
}

// The session of a process from /proc/<pid>/stat ("... S ppid pgrp
// session ..."), or 0 when it has ended or is a zombie. `name` is the pid's
// digits. System calls only.
pid_t session_of(const char* name)
{
    char buf[1024];
    long n = 0;
    long at = stat_after_command(name, buf, n);
    if (at < 0 || buf[at] == 'Z' || buf[at] == 'X')
        return 0;
    at = skip_fields(buf, n, at, 3);
    pid_t sid = 0;
    for (; at < n && buf[at] >= '0' && buf[at] <= '9'; ++at)
        sid = sid * 10 + (buf[at] - '0');
    return sid;
}

// The start time of process `pid` (field 22 of /proc/<pid>/stat: clock
// ticks since boot, its low 32 bits), a zombie's too, and whether it is one;
// 0 when no process (or thread) has that number. System calls only.
std::uint32_t start_of(pid_t pid, bool& zombie)
{
    zombie = false;
    if (pid <= 0)
        return 0;
    char digits[12];
    int count = 0;
    for (auto v = static_cast<unsigned>(pid); v; v /= 10)
        digits[count++] = static_cast<char>('0' + v % 10);
    char name[12];
    for (int i = 0; i < count; ++i)
        name[i] = digits[count - 1 - i];
    name[count] = 0;
    char buf[1024];
    long n = 0;
    long at = stat_after_command(name, buf, n);
    if (at < 0)
        return 0;
    // The state is field 3, the start time 22.
    zombie = buf[at] == 'Z' || buf[at] == 'X';
    at = skip_fields(buf, n, at, 19);
    std::uint64_t ticks = 0;
    for (; at < n && buf[at] >= '0' && buf[at] <= '9'; ++at)
        ticks = ticks * 10 + static_cast<std::uint64_t>(buf[at] - '0');
    // A process started at the very boot is pid 1, never a child.
    return ticks == 0 ? 1 : static_cast<std::uint32_t>(ticks);
}

// Whether the group `g`, whose leader started at `start`, is still this
// process's: its leader is still that child (reaped by no one yet, so the
// number is its own), or no process has the number any more while the group
// still has members (a leader reaped by init, once this process ended,
// leaves them in it; a number still used as a group's is given to no new
// process). `leader`: the first holds; `alive`: and the leader is no
// zombie. A number that went to another process, after the child was reaped
// by whoever reaped it, is not this process's. System calls only.
bool still_ours(pid_t g, std::uint32_t start, bool& leader, bool& alive)
{
    bool zombie = false;
    const std::uint32_t now = start_of(g, zombie);
    leader = now != 0 && now == start;
    alive = leader && !zombie;
    return leader || (now == 0 && ::kill(-g, 0) == 0);
}

// `sig` to the group and its leader, as far as they are still this
// process's. System calls only.
void signal_if_ours(pid_t g, std::uint32_t start, int sig)
{
    bool leader = false, alive = false;
    if (!still_ours(g, start, leader, alive))
        return;
    ::kill(-g, sig);
    if (leader)
        ::kill(g, sig);
}

// Kills, round after round (up to `rounds`, 20 ms apart), every process
// of /proc but init that `hit(pid, name)` picks, until a round finds none:
// for one that forked meanwhile. `name` is the pid as /proc writes it.
// System calls only.
template <class Hit>
void kill_picked(int rounds, Hit&& hit)
{
    for (int round = 0; round < rounds; ++round) {
        int dir = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir < 0)
            return;
        bool found = false;
        char buf[8192];
        for (;;) {
            long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                struct Entry {
                    std::uint64_t ino;
                    std::int64_t off;
                    unsigned short reclen;
                    unsigned char type;
                    char name[1];
                };
                auto* e = reinterpret_cast<Entry*>(buf + at);
                at += e->reclen;
                pid_t pid = 0;
                bool digits = e->name[0] != '\0';
                for (const char* c = e->name; *c && digits; ++c) {
                    digits = *c >= '0' && *c <= '9';
                    pid = pid * 10 + (*c - '0');
                }
                if (!digits || pid <= 1 || !hit(pid, e->name))
                    continue;
                ::syscall(SYS_kill, pid, SIGKILL);
                found = true;
            }
        }
        ::syscall(SYS_close, dir);
        if (!found)
            return;
        timespec pause{0, 20'000'000};
        ::syscall(SYS_nanosleep, &pause, nullptr);
    }
}

// Kills every process of the sessions `sids` (no zombie is counted). System
// calls only.
void kill_sessions(const pid_t* sids, int count)
{
    if (count <= 0)
        return;
    kill_picked(50, [&](pid_t, const char* name) {
        const pid_t sid = session_of(name);
        for (int i = 0; sid > 0 && i < count; ++i)
            if (sids[i] == sid)
                return true;
        return false;
    });
}

// Kills every process in the user namespace `ns` or one inside it. System
// calls only.
void kill_namespace(std::uint32_t ns)
{
    if (ns == 0)
        return;
    kill_picked(3, [&](pid_t, const char* name) {
        char path[64] = "/proc/";
        size_t len = 6;
        for (const char* c = name; *c && len < 40; ++c)
            path[len++] = *c;
        const char tail[] = "/ns/user";
        for (size_t i = 0; i < sizeof tail; ++i)
            path[len + i] = tail[i];
        bool hit = false;
        int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
        for (int depth = 0; fd >= 0 && depth < 32 && !hit; ++depth) {
            struct stat st {};
            hit = ::syscall(SYS_fstat, fd, &st) == 0 && static_cast<std::uint32_t>(st.st_ino) == ns;
            int parent = hit ? -1 : static_cast<int>(::syscall(SYS_ioctl, fd, NS_GET_PARENT));
            ::syscall(SYS_close, fd);
            fd = parent;
        }
        if (fd >= 0)
            ::syscall(SYS_close, fd);
        return hit;
    });
}

Live& live()
{
    static Live* l = new Live;  // never destroyed: children may be reaped while the process exits
    return *l;
}

// Reads what the watchdog's socket holds, up to `size` bytes, into `into`.
// A namespace's descriptor that comes with it replaces the one held
// (`ns_fd`, its inode `ns`). 0 once the other end is gone. System calls
// only.
ssize_t receive(int fd, void* into, size_t size, int& ns_fd, std::uint32_t& ns)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    iovec iov{into, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::syscall(SYS_recvmsg, fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 || msg.msg_controllen < sizeof(cmsghdr))
        return n;
    // One descriptor is sent at a time, and a read ends with the message
    // that brought one.
    const auto* c = reinterpret_cast<const cmsghdr*>(control);
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int)))
        return n;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const unsigned char* data = CMSG_DATA(c);
    for (size_t i = 0; i < count; ++i) {
        int got;
        __builtin_memcpy(&got, data + i * sizeof(int), sizeof got);
        struct stat st {};
        if (i + 1 < count || ::syscall(SYS_fstat, got, &st) != 0) {
            ::syscall(SYS_close, got);
            continue;
        }
        if (ns_fd >= 0)
            ::syscall(SYS_close, ns_fd);
        ns_fd = got;
        ns = static_cast<std::uint32_t>(st.st_ino);
    }
    return n;
}

[[noreturn]] void watchdog(int fd, pid_t parent, pid_t* groups, std::uint32_t* starts, pid_t* sessions)
{
    // Named by the system call itself, as most of what it does here: a copy
    // that fork made of a process with threads may call nothing that takes
    // a lock another thread held at the fork, and the instrumented builds'
    // prctl takes the lock of their record of thread names (a watchdog hung
    // there for good).
    ::syscall(SYS_prctl, PR_SET_NAME, "child-watchdog", 0, 0, 0);
    // Its own session first: a signal to the parent's group or session
    // (a terminal's, or one sent to the whole group) is the parent's to
    // handle, and the watchdog must outlive it to do its work. Those
    // signals are ignored too, for one sent before the new session.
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
    int session_count = 0;
    bool ended = false;
    bool namespace_next = false;
    bool start_next = false;   // the start time of the child just recorded comes next
    int32_t session_next = 0;  // the record whose id comes next
    std::uint32_t model_ns = 0;
    int model_ns_fd = -1;  // holds the namespace while its number is used
    while (!ended) {
        // Straight to the kernel: a library's poll may be wrapped by a
        // preload whose lock another thread of the parent held at the fork.
        pollfd p{fd, POLLIN, 0};
        timespec quarter{0, 250'000'000};
        ::syscall(SYS_ppoll, &p, 1, &quarter, nullptr, 0);
        // Everything written is read before the groups are killed: a group
        // about to be reaped has said so, and its id may be another's soon.
        for (;;) {
            int32_t records[256];
            ssize_t n = receive(fd, records, sizeof records, model_ns_fd, model_ns);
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
                if (start_next) {
                    if (count < kMaxGroups)
                        starts[count++] = static_cast<std::uint32_t>(r);
                    start_next = false;
                } else if (namespace_next) {
                    // The number only: the namespace is the descriptor that
                    // came with it.
                    namespace_next = false;
                } else if (session_next == kSessionRecord) {
                    if (session_count < kMaxGroups)
                        sessions[session_count++] = r;
                    session_next = 0;
                } else if (session_next == kSessionGoneRecord) {
                    for (int j = 0; j < session_count; ++j)
                        if (sessions[j] == r) {
                            sessions[j] = sessions[--session_count];
                            break;
                        }
                    session_next = 0;
                } else if (r == kNamespaceRecord) {
                    namespace_next = true;
                } else if (r == kSessionRecord || r == kSessionGoneRecord) {
                    session_next = r;
                } else if (r > 0) {
                    if (count < kMaxGroups)
                        groups[count] = r;
                    start_next = true;
                } else {
                    for (int j = 0; j < count; ++j)
                        if (groups[j] == -r) {
                            --count;
                            groups[j] = groups[count];
                            starts[j] = starts[count];
                            break;
                        }
                }
            }
        }
        if (::getppid() != parent)
            ended = true;
    }
    // Asked first (a browser saves its profile on SIGTERM), killed after a
    // second at the most. Once this process has ended, its children are
    // reaped by init as they end, and their numbers may be given out again:
    // each is checked to be still this process's right before it is
    // signalled.
    for (int j = 0; j < count; ++j)
        signal_if_ours(groups[j], starts[j], SIGTERM);
    for (int round = 0; round < 50; ++round) {
        bool left = false;
        for (int j = 0; j < count && !left; ++j) {
            bool leader = false, alive = false;
            left = still_ours(groups[j], starts[j], leader, alive) && (alive || ::kill(-groups[j], 0) == 0);
        }
        if (!left)
            break;
        timespec pause{0, 20'000'000};
        ::syscall(SYS_nanosleep, &pause, nullptr);
    }
    for (int j = 0; j < count; ++j)
        signal_if_ours(groups[j], starts[j], SIGKILL);
    // And whatever the model started that left those groups (a daemon).
    kill_namespace(model_ns);
    kill_sessions(sessions, session_count);
    ::_exit(0);
}

// Writes records to the watchdog, with the namespace's descriptor when
// `pass` is one; under the lock. A watchdog that is gone raises no SIGPIPE.
void send_records(Live& l, const int32_t* records, size_t count, int pass = -1)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{const_cast<int32_t*>(records), count * sizeof(int32_t)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (pass >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass, sizeof pass);
    }
    while (::sendmsg(l.pipe_w, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void send_namespace(Live& l)
{
    if (l.model_ns_fd < 0)
        return;
    int32_t rec[2] = {kNamespaceRecord, static_cast<int32_t>(l.model_ns)};
    send_records(l, rec, 2, l.model_ns_fd);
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
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        watchdog(fds[0], self, l.groups, l.starts, l.sessions);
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
    send_namespace(l);
    for (const auto& held : l.model_sessions) {
        int32_t rec[2] = {kSessionRecord, static_cast<int32_t>(held.first)};
        send_records(l, rec, 2);
    }
}

// A record and the id it is about, in one write (so never split by
// another's).
void tell_watchdog_pair(Live& l, int32_t record, int32_t id)
{
    if (l.pipe_w < 0 || l.pipe_of != ::getpid())
        return;
    int32_t rec[2] = {record, id};
    send_records(l, rec, 2);
}

void tell_watchdog(Live& l, int32_t record)
{
    if (l.pipe_w < 0 || l.pipe_of != ::getpid())
        return;
    send_records(l, &record, 1);
}

bool leader_exited(pid_t pid)
{
    siginfo_t si{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
}

}  // namespace

void detail::child_started(pid_t pid)
{
    // Read while the child is unreaped, so its own: the watchdog tells it
    // from a process that got its number later.
    bool zombie = false;
    const std::uint32_t start = start_of(pid, zombie);
    Live& l = live();
    std::lock_guard lock(l.m);
    l.pids.insert(pid);
    ensure_watchdog(l);
    tell_watchdog_pair(l, pid, static_cast<int32_t>(start));
}

void detail::child_reaping(pid_t pid)
{
    detail::forget_model_child(pid);
    Live& l = live();
    std::lock_guard lock(l.m);
    if (l.pids.erase(pid))
        tell_watchdog(l, -pid);
}

void detail::end_with_this_process(int user_namespace)
{
    struct stat st {};
    const int held = user_namespace >= 0 ? ::fcntl(user_namespace, F_DUPFD_CLOEXEC, 3) : -1;
    if (held < 0)
        return;
    if (::fstat(held, &st) != 0) {
        ::close(held);
        return;
    }
    Live& l = live();
    std::lock_guard lock(l.m);
    if (l.model_ns_fd >= 0)
        ::close(l.model_ns_fd);
    l.model_ns_fd = held;
    l.model_ns = static_cast<std::uint32_t>(st.st_ino);
    const bool had = l.pipe_w >= 0 && l.pipe_of == ::getpid();
    ensure_watchdog(l);  // a new one is told of it as it starts
    if (had)
        send_namespace(l);
}

void detail::end_namespace_now(int user_namespace)
{
    struct stat st {};
    if (user_namespace >= 0 && ::fstat(user_namespace, &st) == 0)
        kill_namespace(static_cast<std::uint32_t>(st.st_ino));
}

void detail::model_session_started(pid_t session, const std::string& chat_session)
{
    Live& l = live();
    std::lock_guard lock(l.m);
    l.model_sessions[session] = chat_session;
    ensure_watchdog(l);
    tell_watchdog_pair(l, kSessionRecord, session);
}

void detail::model_session_gone(pid_t session)
{
    Live& l = live();
    std::lock_guard lock(l.m);
    if (l.model_sessions.erase(session))
        tell_watchdog_pair(l, kSessionGoneRecord, session);
}

void detail::end_model_sessions(const std::string& chat_session)
{
    if (chat_session.empty())
        return;
    std::vector<pid_t> sids;
    {
        Live& l = live();
        std::lock_guard lock(l.m);
        for (const auto& [sid, chat] : l.model_sessions)
            if (chat == chat_session)
                sids.push_back(sid);
    }
    // Held until the gate sees their last process go.
    kill_sessions(sids.data(), static_cast<int>(sids.size()));
}

bool detail::is_model_session(pid_t session)
{
    Live& l = live();
    std::lock_guard lock(l.m);
    return l.model_sessions.contains(session);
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
    // What the model started and that left every tree (a daemon) ends too.
    // The namespace is held by a descriptor of its own meanwhile.
    int ns = -1;
    std::vector<pid_t> sids;
    {
        std::lock_guard lock(l.m);
        if (l.model_ns_fd >= 0)
            ns = ::fcntl(l.model_ns_fd, F_DUPFD_CLOEXEC, 3);
        for (const auto& held : l.model_sessions)
            sids.push_back(held.first);
    }
    if (ns >= 0) {
        detail::end_namespace_now(ns);
        ::close(ns);
    }
    kill_sessions(sids.data(), static_cast<int>(sids.size()));
    for (auto until = clock::now() + std::chrono::seconds(2); clock::now() < until && !all_exited();)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace pelunox::platform

#include "platform/confine_gate.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/kcmp.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace pelunox::platform::confine::gate {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the gate knows the system calls of x86-64 and AArch64 only"
#endif

constexpr std::uint32_t kFastOpen = 0x20000000;  // MSG_FASTOPEN
constexpr std::uint32_t kNewListener = 1U << 3;  // SECCOMP_FILTER_FLAG_NEW_LISTENER
constexpr std::uint32_t kWaitKillable = 1U << 5;  // SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV

std::uint32_t errno_ret(int e) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(e) & SECCOMP_RET_DATA); }

// A small assembler for classic BPF with named jump targets.
class Asm {
public:
    void ld(std::uint32_t off) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, off)); }
    void and_(std::uint32_t k) { code_.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, k)); }
    void ret(std::uint32_t k) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, k)); }
    // if A == k goto label
    void jeq(std::uint32_t k, const std::string& label) { jump(BPF_JEQ, k, label); }
    void jge(std::uint32_t k, const std::string& label) { jump(BPF_JGE, k, label); }
    // if A & k goto label
    void jset(std::uint32_t k, const std::string& label) { jump(BPF_JSET, k, label); }
    void label(const std::string& name) { labels_[name] = code_.size(); }
    std::vector<sock_filter> finish()
    {
        for (const auto& [at, name] : fixups_) {
            size_t target = labels_.at(name);
            code_[at].jt = static_cast<std::uint8_t>(target - at - 1);
        }
        return code_;
    }

private:
    void jump(std::uint16_t op, std::uint32_t k, const std::string& label)
    {
        fixups_.emplace_back(code_.size(), label);
        code_.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, k, 0, 0));
    }
    std::vector<sock_filter> code_;
    std::map<std::string, size_t> labels_;
    std::vector<std::pair<size_t, std::string>> fixups_;
};

constexpr std::uint32_t arg_lo(int n) { return offsetof(seccomp_data, args) + 8 * n; }

}  // namespace

std::shared_ptr<Filter> build_filter(bool exec, pid_t manager, bool keep_session, bool guard_signals,
                                     bool judge_datagrams)
{
    Asm a;
    a.ld(offsetof(seccomp_data, arch));
    a.jeq(kArch, "native");
    a.ret(errno_ret(EPERM));
    a.label("native");
    a.ld(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    a.jge(0x40000000, "eperm");  // the x32 numbers
#endif
    a.jeq(SYS_socket, "socket");
    a.jeq(SYS_connect, "notify");
    a.jeq(SYS_bind, "notify");
    a.jeq(SYS_execve, exec ? "notify" : "allow");
    a.jeq(SYS_execveat, exec ? "notify" : "allow");
    a.jeq(SYS_io_uring_setup, "enosys");
    a.jeq(SYS_io_uring_enter, "enosys");
    a.jeq(SYS_io_uring_register, "enosys");
    a.jeq(SYS_sendto, judge_datagrams ? "sendto" : "flags3");
    a.jeq(SYS_sendmmsg, judge_datagrams ? "sendmmsg" : "flags3");
    a.jeq(SYS_sendmsg, judge_datagrams ? "sendmsg" : "flags2");
    a.jeq(SYS_seccomp, "seccomp");
    a.jeq(SYS_kill, "signal");
    a.jeq(SYS_tkill, "signal");
    a.jeq(SYS_tgkill, "signal");
    a.jeq(SYS_rt_sigqueueinfo, "signal");
    a.jeq(SYS_rt_tgsigqueueinfo, "signal");
    a.jeq(SYS_pidfd_open, guard_signals ? "notify" : "signal");
    if (guard_signals) {
        a.jeq(SYS_pidfd_send_signal, "notify");
        a.jeq(SYS_fcntl, "fcntl");
        a.jeq(SYS_ioctl, "ioctl");
        a.jeq(SYS_openat, "openat");
#if defined(SYS_open)
        a.jeq(SYS_open, "open");
#endif
    }
    a.jeq(SYS_setsid, keep_session ? "notify" : "allow");
    // No process of the model's writes another's memory directly (the
    // arguments of a program judged could change under the gate).
    a.jeq(SYS_process_vm_writev, exec ? "eperm" : "allow");
    a.ret(SECCOMP_RET_ALLOW);

    // socket(domain, type, protocol)
    a.label("socket");
    a.ld(arg_lo(0));
    a.jeq(AF_UNIX, "allow");
    a.jeq(AF_NETLINK, "allow");
    a.jeq(AF_INET, "inet");
    a.jeq(AF_INET6, "inet");
    a.ret(errno_ret(EAFNOSUPPORT));
    a.label("inet");
    a.ld(arg_lo(1));
    a.and_(0xf);
    a.jeq(SOCK_STREAM, "stream");
    a.jeq(SOCK_DGRAM, "dgram");
    a.ret(errno_ret(EACCES));
    a.label("stream");
    a.ld(arg_lo(2));
    a.jeq(0, "allow");
    a.jeq(IPPROTO_TCP, "allow");
    a.ret(errno_ret(EACCES));
    a.label("dgram");
    a.ld(arg_lo(2));
    a.jeq(0, "allow");
    a.jeq(IPPROTO_UDP, "allow");
    a.jeq(IPPROTO_ICMP, "allow");
    a.jeq(IPPROTO_ICMPV6, "allow");
    a.ret(errno_ret(EACCES));

    a.label("flags3");
    a.ld(arg_lo(3));
    a.jset(kFastOpen, "eacces");
    a.ret(SECCOMP_RET_ALLOW);
    a.label("flags2");
    a.ld(arg_lo(2));
    a.jset(kFastOpen, "eacces");
    a.ret(SECCOMP_RET_ALLOW);
    if (judge_datagrams) {
        // Where the kernel does not judge the Unix sockets a datagram is
        // sent to: sendto() with an address, and every sendmsg() and
        // sendmmsg() (their addresses lie in memory the filter cannot
        // read), are sent by the gate.
        a.label("sendto");
        a.ld(arg_lo(3));
        a.jset(kFastOpen, "eacces");
        a.ld(arg_lo(4));
        a.jset(0xffffffffU, "notify");
        a.ld(arg_lo(4) + 4);
        a.jset(0xffffffffU, "notify");
        a.ret(SECCOMP_RET_ALLOW);
        a.label("sendmsg");
        a.ld(arg_lo(2));
        a.jset(kFastOpen, "eacces");
        a.ret(SECCOMP_RET_USER_NOTIF);
        a.label("sendmmsg");
        a.ld(arg_lo(3));
        a.jset(kFastOpen, "eacces");
        a.ret(SECCOMP_RET_USER_NOTIF);
    }

    // seccomp(op, flags, args): no listener of the child's own, which would
    // take the notifications above before the manager's.
    a.label("seccomp");
    a.ld(arg_lo(1));
    a.jset(kNewListener, "eperm");
    a.ret(SECCOMP_RET_ALLOW);

    // The first argument is the pid (kill, tkill, tgkill, the queued forms,
    // pidfd_open): the manager's, every process (-1) and the manager's group
    // are refused.
    a.label("signal");
    a.ld(arg_lo(0));
    a.jeq(static_cast<std::uint32_t>(manager), "eperm");
    a.jeq(static_cast<std::uint32_t>(-1), "eperm");
    a.jeq(static_cast<std::uint32_t>(-::getpgrp()), "eperm");
    if (guard_signals) {
        // And any other process but the caller's own (its own group: 0).
        a.jeq(0, "allow");
        a.ret(SECCOMP_RET_USER_NOTIF);
    } else {
        a.ret(SECCOMP_RET_ALLOW);
    }

    if (guard_signals) {
        // Where the kernel does not keep signals inside the model's
        // processes: a file's owner (the process told of its events, by
        // SIGIO or the signal F_SETSIG names) is the caller itself, checked
        // by the gate; a file is never made to signal (O_ASYNC, FIOASYNC)
        // nor given an owner the gate does not see (FIOSETOWN, SIOCSPGRP).
        a.label("fcntl");
        a.ld(arg_lo(1));
        a.jeq(F_SETOWN, "notify");
        a.jeq(F_SETOWN_EX, "notify");
        a.jeq(F_SETFL, "setfl");
        a.ret(SECCOMP_RET_ALLOW);
        a.label("setfl");
        a.ld(arg_lo(2));
        a.jset(O_ASYNC, "eperm");
        a.ret(SECCOMP_RET_ALLOW);
        a.label("ioctl");
        a.ld(arg_lo(1));
        a.jeq(FIOASYNC, "eperm");
        a.jeq(FIOSETOWN, "eperm");
        a.jeq(SIOCSPGRP, "eperm");
        a.ret(SECCOMP_RET_ALLOW);
        a.label("openat");
        a.ld(arg_lo(2));
        a.jset(O_ASYNC, "eperm");
        a.ret(SECCOMP_RET_ALLOW);
#if defined(SYS_open)
        a.label("open");
        a.ld(arg_lo(1));
        a.jset(O_ASYNC, "eperm");
        a.ret(SECCOMP_RET_ALLOW);
#endif
    }

    // The answers, last: classic BPF jumps forward only.
    a.label("allow");
    a.ret(SECCOMP_RET_ALLOW);
    a.label("notify");
    a.ret(SECCOMP_RET_USER_NOTIF);
    a.label("eperm");
    a.ret(errno_ret(EPERM));
    a.label("eacces");
    a.ret(errno_ret(EACCES));
    a.label("enosys");
    a.ret(errno_ret(ENOSYS));

    auto f = std::make_shared<Filter>();
    f->code = a.finish();
    f->prog.len = static_cast<unsigned short>(f->code.size());
    f->prog.filter = f->code.data();
    return f;
}

int install_in_child(const Filter& f, int sock)
{
    long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, kNewListener | kWaitKillable, &f.prog);
    if (fd < 0 && errno == EINVAL)
        fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, kNewListener, &f.prog);
    if (fd < 0)
        return errno;
    // The listener's number goes over the pair and the manager takes the
    // descriptor itself (pidfd_getfd): a descriptor sent with sendmsg()
    // would wait for the gate it is meant for, as sendmsg() may be its.
    // Held open until the manager says it has it.
    int lfd = static_cast<int>(fd);
    long sent;
    while ((sent = ::syscall(SYS_write, sock, &lfd, sizeof lfd)) < 0 && errno == EINTR) {
    }
    int err = sent == static_cast<long>(sizeof lfd) ? 0 : (sent < 0 ? errno : EPIPE);
    if (!err) {
        char taken = 0;
        long got;
        while ((got = ::syscall(SYS_read, sock, &taken, 1)) < 0 && errno == EINTR) {
        }
        err = got == 1 ? 0 : (got < 0 ? errno : EPIPE);
    }
    ::syscall(SYS_close, lfd);
    return err;
}

namespace {

struct Watched {
    int listener = -1;
    pid_t root = 0;
    bool root_exec_seen = false;
    PortTest ports;
    ExecRules exec;
    bool refuse_abstract = false;
    // The folders whose Unix sockets the caller may reach (its own).
    std::vector<std::pair<dev_t, ino_t>> own_folders;
    std::function<void()> ended;
};

std::atomic<std::uint64_t> g_answered{0};

int pidfd_open_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int take_fd(pid_t pid, int fd)
{
    int pfd = pidfd_open_of(pid);
    if (pfd < 0)
        return -1;
    int got = static_cast<int>(::syscall(SYS_pidfd_getfd, pfd, fd, 0));
    ::close(pfd);
    return got;
}

bool still_valid(int listener, std::uint64_t id) { return ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0; }

void respond(int listener, std::uint64_t id, int error, bool go_on = false, std::int64_t val = 0)
{
    seccomp_notif_resp r{};
    r.id = id;
    r.error = error ? -error : 0;
    r.val = val;
    r.flags = go_on ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &r);
    g_answered.fetch_add(1, std::memory_order_relaxed);
}

// Memory of the stopped process, through /proc/<pid>/mem.
class Memory {
public:
    explicit Memory(pid_t pid) : fd_(::open(fmt::format("/proc/{}/mem", pid).c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Memory()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool read(std::uint64_t at, void* out, size_t n) const
    {
        return at != 0 && ::pread(fd_, out, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    // A NUL-ended string of at most `limit` bytes.
    std::optional<std::string> string(std::uint64_t at, size_t limit = 65536) const
    {
        std::string out;
        char buf[256];
        while (out.size() < limit) {
            // Up to the end of the page, so that a string near an unmapped
            // page is read.
            size_t room = 4096 - ((at + out.size()) % 4096);
            size_t want = std::min(sizeof buf, room);
            ssize_t n = ::pread(fd_, buf, want, static_cast<off_t>(at + out.size()));
            if (n <= 0)
                return std::nullopt;
            const char* nul = static_cast<const char*>(std::memchr(buf, '\0', static_cast<size_t>(n)));
            if (nul) {
                out.append(buf, static_cast<size_t>(nul - buf));
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return std::nullopt;
    }

private:
    int fd_;
};

std::optional<std::uint16_t> inet_port(const sockaddr_storage& ss, socklen_t len)
{
    if (ss.ss_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
    if (ss.ss_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
        return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
    return std::nullopt;
}

std::optional<std::string> read_small(const std::string& path);
long status_number(const std::string& status, std::string_view key);

// A descriptor that closes itself.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            if (fd >= 0)
                ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> id_of(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> id_of(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The thread group of a thread.
pid_t thread_group(pid_t tid)
{
    auto status = read_small(fmt::format("/proc/{}/status", tid));
    long tgid = status ? status_number(*status, "Tgid") : -1;
    return tgid > 0 ? static_cast<pid_t>(tgid) : tid;
}

// What `path` names in the view of the thread `tid` of `tgid`, opened
// O_PATH: from its own root (an absolute path) or working folder, its
// symbolic links read and followed there, "/proc/self" and
// "/proc/thread-self" being its own, and the links of /proc that lead to
// an open file or a process's folders followed only in its own process's
// entries (as the kernel would for it). Nothing, with the errno, where the
// path leads nowhere.
struct Found {
    Fd object;
    Fd folder;    // the folder it was found in (none: reached through a link of /proc)
    FileId root;  // the caller's root
};
std::optional<Found> open_in_view(pid_t tid, pid_t tgid, const std::string& path, int& err)
{
    Fd root(::open(fmt::format("/proc/{}/root", tid).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    Fd cur(::open(fmt::format("/proc/{}/{}", tid, !path.empty() && path[0] == '/' ? "root" : "cwd").c_str(),
                  O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto root_id = id_of(root.fd);
    if (!root || !cur || !root_id) {
        err = ESRCH;
        return std::nullopt;
    }
    // Its own entries of /proc, as this process sees them (the same file
    // system: the model's processes cannot mount one of their own).
    std::vector<FileId> own_proc;
    for (const auto& p : {fmt::format("/proc/{}", tgid), fmt::format("/proc/{}/task/{}", tgid, tid)})
        if (auto id = id_of(p))
            own_proc.push_back(*id);
    std::vector<std::string> rest;  // the components left, the next last
    auto push_path = [&rest](const std::string& p) {
        std::vector<std::string> parts;
        for (size_t at = 0; at <= p.size();) {
            size_t slash = p.find('/', at);
            if (slash == std::string::npos)
                slash = p.size();
            if (slash > at)
                parts.push_back(p.substr(at, slash - at));
            at = slash + 1;
        }
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    push_path(path);
    Fd parent;
    int links = 0;
    while (!rest.empty()) {
        std::string name = std::move(rest.back());
        rest.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            if (id_of(cur.fd) == root_id)
                continue;
            Fd up(::openat(cur.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!up) {
                err = errno;
                return std::nullopt;
            }
            parent = Fd(::openat(up.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            cur = std::move(up);
            continue;
        }
        Fd next(::openat(cur.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next || ::fstat(next.fd, &st) != 0) {
            err = errno;
            return std::nullopt;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) {
                err = ELOOP;
                return std::nullopt;
            }
            struct statfs sf {};
            const bool in_proc = ::fstatfs(cur.fd, &sf) == 0 && sf.f_type == PROC_SUPER_MAGIC;
            char target[4096];
            ssize_t got = ::readlinkat(next.fd, "", target, sizeof target - 1);
            if (got < 0) {
                err = errno;
                return std::nullopt;
            }
            std::string text(target, static_cast<size_t>(got));
            if (in_proc && (name == "self" || name == "thread-self")) {
                // The caller's own, not this process's.
                push_path(name == "self" ? std::to_string(tgid) : fmt::format("{}/task/{}", tgid, tid));
                continue;
            }
            if (in_proc && (text.empty() || text[0] == '/' || text.find(':') != std::string::npos)) {
                // A link of a process's entries (its folders, an open
                // file): the kernel follows it to the object itself, and
                // for the caller only in its own entries.
                Fd up(::openat(cur.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                const auto here = id_of(cur.fd);
                const auto above = id_of(up.fd);
                const bool own = std::any_of(own_proc.begin(), own_proc.end(),
                                             [&](const FileId& p) { return p == here || p == above; });
                if (!own) {
                    err = EACCES;
                    return std::nullopt;
                }
                Fd object(::openat(cur.fd, name.c_str(), O_PATH | O_CLOEXEC));
                if (!object) {
                    err = errno;
                    return std::nullopt;
                }
                // Where an open file was found is not known: no folder.
                parent = Fd();
                cur = std::move(object);
                continue;
            }
            if (!text.empty() && text[0] == '/') {
                Fd top(::fcntl(root.fd, F_DUPFD_CLOEXEC, 3));
                cur = std::move(top);
            }
            push_path(text);
            continue;
        }
        if (!rest.empty() && !S_ISDIR(st.st_mode)) {
            err = ENOTDIR;
            return std::nullopt;
        }
        parent = std::move(cur);
        cur = std::move(next);
    }
    return Found{std::move(cur), std::move(parent), *root_id};
}

// The system services any process may reach by a Unix socket: the name
// resolvers' (of host names and of user names), which run no one's
// commands.
constexpr const char* kSystemSockets[] = {"/run/nscd/socket", "/run/systemd/resolve/io.systemd.Resolve",
                                          "/run/systemd/resolve/io.systemd.Resolve.Monitor"};
constexpr const char* kSystemSocketFolders[] = {"/run/systemd/userdb"};

}  // namespace

std::vector<std::string> system_sockets()
{
    std::vector<std::string> out(std::begin(kSystemSockets), std::end(kSystemSockets));
    out.insert(out.end(), std::begin(kSystemSocketFolders), std::end(kSystemSocketFolders));
    return out;
}

namespace {

// Whether the socket `obj` (in the caller's view, whose root is
// `root_id`) is one the caller may reach: made inside its own world (its
// working folder, the folders named for it, a temporary folder made for it
// alone), or one of the system's name services.
bool socket_allowed(const Watched& w, pid_t tid, pid_t tgid, const Found& found)
{
    const FileId& root_id = found.root;
    const int obj = found.object.fd;
    const auto obj_id = id_of(obj);
    if (!obj_id)
        return false;
    for (const char* s : kSystemSockets)
        if (id_of(s) == obj_id)
            return true;
    std::vector<FileId> own = w.own_folders;
    for (const char* s : kSystemSocketFolders)
        if (auto id = id_of(s))
            own.push_back(*id);
    // A temporary folder of the caller's that is not this process's: one
    // mounted or bound there for the model's processes alone (they can
    // mount nothing themselves).
    for (const char* t : {"/tmp", "/var/tmp", "/dev/shm"}) {
        int err = 0;
        auto theirs = open_in_view(tid, tgid, t, err);
        auto mine = id_of(t);
        if (theirs)
            if (auto id = id_of(theirs->object.fd); id && mine && *id != *mine)
                own.push_back(*id);
    }
    // A socket linked in from elsewhere has more than one name.
    struct stat st {};
    if (::fstat(obj, &st) != 0 || st.st_nlink > 1)
        return false;
    if (!found.folder)
        return false;
    Fd at(::fcntl(found.folder.fd, F_DUPFD_CLOEXEC, 3));
    for (int depth = 0; at && depth < 256; ++depth) {
        const auto id = id_of(at.fd);
        if (!id)
            return false;
        if (std::find(own.begin(), own.end(), *id) != own.end())
            return true;
        if (*id == root_id)
            return false;
        Fd up(::openat(at.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (id_of(up.fd) == id)
            return false;
        at = std::move(up);
    }
    return false;
}

// Connects the caller's socket `sock` (taken from it) to `to`, on a
// thread of its own (a connection may wait for its peer), and answers the
// caller with the outcome. `keep` stays open until then (what `to` names).
void connect_for(const Watched& w, std::uint64_t id, int sock, const sockaddr_storage& to, socklen_t len, Fd keep = {})
{
    const int listener = ::fcntl(w.listener, F_DUPFD_CLOEXEC, 3);
    try {
        std::thread([listener, id, sock, to, len, keep = std::make_shared<Fd>(std::move(keep))] {
            int err = ::connect(sock, reinterpret_cast<const sockaddr*>(&to), len) == 0 ? 0 : errno;
            ::close(sock);
            respond(listener, id, err);
            ::close(listener);
        }).detach();
    } catch (const std::system_error&) {
        ::close(sock);
        if (listener >= 0)
            ::close(listener);
        respond(w.listener, id, EAGAIN);
    }
}

// connect() to a Unix socket by its path: the path is resolved here in the
// caller's own view (never in this process's), the socket found judged,
// and the caller's socket connected to that very file, so that nothing it
// changes after the reading (the address, a link on the way) counts.
void connect_unix(const Watched& w, const seccomp_notif& n, int fd, const std::string& path)
{
    const pid_t tgid = thread_group(static_cast<pid_t>(n.pid));
    int err = 0;
    auto found = open_in_view(static_cast<pid_t>(n.pid), tgid, path, err);
    if (!found) {
        respond(w.listener, n.id, err ? err : ENOENT);
        return;
    }
    struct stat st {};
    if (::fstat(found->object.fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        respond(w.listener, n.id, ECONNREFUSED);
        return;
    }
    if (!socket_allowed(w, static_cast<pid_t>(n.pid), tgid, *found)) {
        respond(w.listener, n.id, EACCES);
        return;
    }
    int sock = take_fd(static_cast<pid_t>(n.pid), fd);
    if (sock < 0) {
        respond(w.listener, n.id, errno == EBADF ? EBADF : ENOTSOCK);
        return;
    }
    int domain = 0;
    socklen_t dlen = sizeof domain;
    if (::getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &dlen) != 0 || domain != AF_UNIX) {
        ::close(sock);
        respond(w.listener, n.id, domain ? EINVAL : ENOTSOCK);
        return;
    }
    if (!still_valid(w.listener, n.id)) {
        ::close(sock);
        return;
    }
    sockaddr_storage to{};
    auto& un = reinterpret_cast<sockaddr_un&>(to);
    un.sun_family = AF_UNIX;
    const std::string name = fmt::format("/proc/self/fd/{}", found->object.fd);
    std::memcpy(un.sun_path, name.c_str(), name.size() + 1);
    connect_for(w, n.id, sock, to, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1),
                std::move(found->object));
}

// Whether `target` is a process of the caller's own: itself, or one of its
// session (where the model's processes share no namespace, the gate keeps
// them in the session their command leads) or of its user namespace.
bool own_process(pid_t tgid, pid_t target)
{
    if (target <= 0)
        return false;
    if (target == tgid || thread_group(target) == tgid)
        return true;
    const pid_t sid = ::getsid(tgid);
    if (sid > 0 && sid != ::getsid(0) && ::getsid(target) == sid)
        return true;
    const auto ns = id_of(fmt::format("/proc/{}/ns/user", tgid));
    return ns && ns != id_of("/proc/self/ns/user") && id_of(fmt::format("/proc/{}/ns/user", target)) == ns;
}

// Whether an owner (as F_SETOWN_EX names it) is the caller itself: its
// thread, its process or its process group (none: 0).
bool owner_is_caller(pid_t tid, pid_t tgid, int type, pid_t who)
{
    if (who == 0)
        return true;
    switch (type) {
    case F_OWNER_TID: return who == tid || thread_group(who) == tgid;
    case F_OWNER_PID: return who == tgid;
    case F_OWNER_PGRP: return who == ::getpgid(tgid);
    default: return false;
    }
}

void handle_fcntl(const Watched& w, const seccomp_notif& n)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    const pid_t tgid = thread_group(tid);
    const int fd = static_cast<int>(n.data.args[0]);
    if (n.data.args[1] == F_SETOWN) {
        // The owner is a number of the call itself: it cannot change.
        const int who = static_cast<int>(n.data.args[2]);
        bool ok = false;
        if (who < 0 && who != std::numeric_limits<int>::min())
            ok = owner_is_caller(tid, tgid, F_OWNER_PGRP, -who);
        else if (who >= 0)
            ok = owner_is_caller(tid, tgid, F_OWNER_PID, who) || owner_is_caller(tid, tgid, F_OWNER_TID, who);
        respond(w.listener, n.id, ok ? 0 : EPERM, ok);
        return;
    }
    // F_SETOWN_EX: the owner lies in the caller's memory, read once here
    // and set here on its file.
    f_owner_ex ex{};
    Memory mem(tid);
    if (!mem.ok() || !mem.read(n.data.args[2], &ex, sizeof ex)) {
        respond(w.listener, n.id, EFAULT);
        return;
    }
    if (!owner_is_caller(tid, tgid, ex.type, ex.pid)) {
        respond(w.listener, n.id, EPERM);
        return;
    }
    int file = take_fd(tid, fd);
    if (file < 0) {
        respond(w.listener, n.id, EBADF);
        return;
    }
    int err = still_valid(w.listener, n.id) && ::fcntl(file, F_SETOWN_EX, &ex) != 0 ? errno : 0;
    ::close(file);
    respond(w.listener, n.id, err);
}

// The process a descriptor of pidfd_send_signal names (a process's
// descriptor, or its folder in /proc); 0 when none.
pid_t process_of(int fd)
{
    auto info = read_small(fmt::format("/proc/self/fdinfo/{}", fd));
    if (info && info->find("\nPid:") != std::string::npos)
        return static_cast<pid_t>(status_number(*info, "Pid"));
    struct statfs sf {};
    if (::fstatfs(fd, &sf) != 0 || sf.f_type != PROC_SUPER_MAGIC)
        return 0;
    int status = ::openat(fd, "status", O_RDONLY | O_CLOEXEC);
    if (status < 0)
        return 0;
    std::string text = "\n";
    char buf[4096];
    ssize_t got = ::read(status, buf, sizeof buf);
    ::close(status);
    if (got > 0)
        text.append(buf, static_cast<size_t>(got));
    long tgid = status_number(text, "Tgid");
    return tgid > 0 ? static_cast<pid_t>(tgid) : 0;
}

// kill(), tkill(), tgkill() and the queued forms: toward the caller's own
// processes only (a group by its leader). The target is a number of the
// call itself: it cannot change.
void handle_signal(const Watched& w, const seccomp_notif& n)
{
    const pid_t tgid = thread_group(static_cast<pid_t>(n.pid));
    const int target = static_cast<int>(n.data.args[0]);
    bool ok = false;
    if (target > 0)
        ok = own_process(tgid, target);
    else if (target < -1 && target != std::numeric_limits<int>::min())
        ok = own_process(tgid, -target);
    respond(w.listener, n.id, ok ? 0 : EPERM, ok);
}

void handle_pidfd(const Watched& w, const seccomp_notif& n)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    const pid_t tgid = thread_group(tid);
    if (n.data.nr == SYS_pidfd_open) {
        const bool ok = own_process(tgid, static_cast<pid_t>(n.data.args[0]));
        respond(w.listener, n.id, ok ? 0 : EPERM, ok);
        return;
    }
    // pidfd_send_signal(fd, sig, info, flags): the descriptor is taken and
    // the signal sent here, so that the process judged is the one signalled.
    int file = take_fd(tid, static_cast<int>(n.data.args[0]));
    if (file < 0) {
        respond(w.listener, n.id, EBADF);
        return;
    }
    const pid_t target = process_of(file);
    if (!own_process(tgid, target)) {
        ::close(file);
        respond(w.listener, n.id, target ? EPERM : EBADF);
        return;
    }
    siginfo_t info{};
    const bool with_info = n.data.args[2] != 0;
    if (with_info && !Memory(tid).read(n.data.args[2], &info, sizeof info)) {
        ::close(file);
        respond(w.listener, n.id, EFAULT);
        return;
    }
    int err = 0;
    if (still_valid(w.listener, n.id) &&
        ::syscall(SYS_pidfd_send_signal, file, static_cast<int>(n.data.args[1]), with_info ? &info : nullptr,
                  static_cast<unsigned>(n.data.args[3])) != 0)
        err = errno;
    ::close(file);
    respond(w.listener, n.id, err);
}

void handle_socket_call(const Watched& w, const seccomp_notif& n)
{
    const bool is_connect = n.data.nr == SYS_connect;
    const int fd = static_cast<int>(n.data.args[0]);
    const std::uint64_t addr = n.data.args[1];
    socklen_t len = static_cast<socklen_t>(std::min<std::uint64_t>(n.data.args[2], sizeof(sockaddr_storage)));
    sockaddr_storage ss{};
    Memory mem(n.pid);
    if (!mem.ok() || len < static_cast<socklen_t>(sizeof(sa_family_t)) || !mem.read(addr, &ss, len)) {
        // An address that cannot be read: the kernel says so itself.
        respond(w.listener, n.id, 0, true);
        return;
    }
    if (ss.ss_family == AF_UNIX && is_connect && len > static_cast<socklen_t>(offsetof(sockaddr_un, sun_path))) {
        const auto& un = reinterpret_cast<const sockaddr_un&>(ss);
        if (un.sun_path[0] == '\0') {
            if (w.refuse_abstract) {
                respond(w.listener, n.id, EACCES);
                return;
            }
            respond(w.listener, n.id, 0, true);
            return;
        }
        const size_t room = static_cast<size_t>(len) - offsetof(sockaddr_un, sun_path);
        connect_unix(w, n, fd, std::string(un.sun_path, strnlen(un.sun_path, std::min(room, sizeof un.sun_path))));
        return;
    }
    auto port = inet_port(ss, len);
    if (!port) {
        // Unix sockets and the rest: the kernel's own rules (Landlock's
        // scope for the abstract ones).
        respond(w.listener, n.id, 0, true);
        return;
    }
    if (*port != 0 && w.ports && w.ports(*port)) {
        respond(w.listener, n.id, EACCES);
        return;
    }
    if (!is_connect && *port != 0 && *port < 1024) {
        // Bound here the manager's own rights would count, not the child's.
        respond(w.listener, n.id, EACCES);
        return;
    }
    int sock = take_fd(n.pid, fd);
    if (sock < 0) {
        respond(w.listener, n.id, errno == EBADF ? EBADF : ENOTSOCK);
        return;
    }
    if (!still_valid(w.listener, n.id)) {
        ::close(sock);
        return;
    }
    if (!is_connect) {
        int err = ::bind(sock, reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : errno;
        ::close(sock);
        respond(w.listener, n.id, err);
        return;
    }
    connect_for(w, n.id, sock, ss, len);
}

// A datagram's destination, as connect() would judge it: a Unix socket
// by its path found in the caller's view, judged, and named here by the
// very file judged (kept open in `keep`); an abstract one refused where
// the kernel does not keep them apart; any other address as it was read.
struct Destination {
    sockaddr_storage to{};
    socklen_t len = 0;
    std::shared_ptr<Fd> keep;
};
std::optional<Destination> judge_destination(const Watched& w, pid_t tid, pid_t tgid, const sockaddr_storage& ss,
                                             socklen_t len, int& err)
{
    Destination d;
    d.to = ss;
    d.len = len;
    if (ss.ss_family != AF_UNIX || len <= static_cast<socklen_t>(offsetof(sockaddr_un, sun_path)))
        return d;
    const auto& un = reinterpret_cast<const sockaddr_un&>(ss);
    if (un.sun_path[0] == '\0') {
        if (w.refuse_abstract) {
            err = EACCES;
            return std::nullopt;
        }
        return d;
    }
    const size_t room = static_cast<size_t>(len) - offsetof(sockaddr_un, sun_path);
    const std::string path(un.sun_path, strnlen(un.sun_path, std::min(room, sizeof un.sun_path)));
    auto found = open_in_view(tid, tgid, path, err);
    if (!found) {
        if (!err)
            err = ENOENT;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(found->object.fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        err = ECONNREFUSED;
        return std::nullopt;
    }
    if (!socket_allowed(w, tid, tgid, *found)) {
        err = EACCES;
        return std::nullopt;
    }
    d.to = {};
    auto& out = reinterpret_cast<sockaddr_un&>(d.to);
    out.sun_family = AF_UNIX;
    const std::string name = fmt::format("/proc/self/fd/{}", found->object.fd);
    std::memcpy(out.sun_path, name.c_str(), name.size() + 1);
    d.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    d.keep = std::make_shared<Fd>(std::move(found->object));
    return d;
}

// One message the gate sends for the caller: its bytes, control data and
// destination as read once from the caller's memory, the descriptors it
// passes taken from the caller.
struct Outgoing {
    std::vector<char> data;
    std::vector<char> control;
    std::optional<Destination> to;
    std::vector<std::shared_ptr<Fd>> passed;
};

// The most a message sent by the gate carries (a stream takes the rest at
// the next call).
constexpr size_t kMaxSent = size_t{4} << 20;
constexpr size_t kMaxControl = size_t{64} << 10;
constexpr size_t kMaxVectors = 1024;  // the kernel's UIO_MAXIOV

// The control data of an IP datagram that the gate may send for the
// caller: what asks for no right of the sender's (sent here, the rights
// judged would be the manager's).
bool plain_inet_control(const cmsghdr& c)
{
    constexpr int kUdpSegment = 103;  // UDP_SEGMENT
    switch (c.cmsg_level) {
    case IPPROTO_IP: return c.cmsg_type == IP_TTL || c.cmsg_type == IP_TOS || c.cmsg_type == IP_PKTINFO;
    case IPPROTO_IPV6:
        return c.cmsg_type == IPV6_HOPLIMIT || c.cmsg_type == IPV6_TCLASS || c.cmsg_type == IPV6_PKTINFO ||
               c.cmsg_type == IPV6_DONTFRAG;
    case IPPROTO_UDP: return c.cmsg_type == kUdpSegment;
    default: return false;
    }
}

// Whether the thread `tid` alone may change which file its descriptors
// name: its process has no other thread, and no other process shares its
// table of descriptors (every process this one may look at is asked).
bool descriptors_its_own(pid_t tid, pid_t tgid)
{
    auto status = read_small(fmt::format("/proc/{}/status", tgid));
    if (!status || status_number(*status, "Threads") != 1)
        return false;
    DIR* d = ::opendir("/proc");
    if (!d)
        return false;
    bool alone = true;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long other = std::strtol(e->d_name, &end, 10);
        if (other <= 0 || *end || other == tgid)
            continue;
        if (::syscall(SYS_kcmp, tid, static_cast<pid_t>(other), KCMP_FILES, 0, 0) == 0) {
            alone = false;
            break;
        }
    }
    ::closedir(d);
    return alone;
}

// Whether this process holds no right the caller's own sends would not
// (no capability, not root): a message it sends for the caller is judged
// by the kernel as the caller's would be, or more strictly.
bool manager_unprivileged()
{
    if (::geteuid() == 0)
        return false;
    auto status = read_small("/proc/self/status");
    if (!status)
        return false;
    const auto at = status->find("\nCapEff:");
    return at != std::string::npos && std::strtoull(status->c_str() + at + 8, nullptr, 16) == 0;
}

// Reads one message of the caller's (a msghdr at `at`, or sendto()'s
// arguments), judging its destination and taking the descriptors it
// passes. 0, or the errno the caller gets.
int read_message(const Watched& w, const Memory& mem, pid_t tid, pid_t tgid, const msghdr& m, int domain, int type,
                 Outgoing& out)
{
    if (m.msg_name && m.msg_namelen > 0) {
        sockaddr_storage ss{};
        const socklen_t len = std::min<socklen_t>(m.msg_namelen, sizeof ss);
        if (len < static_cast<socklen_t>(sizeof(sa_family_t)) ||
            !mem.read(reinterpret_cast<std::uint64_t>(m.msg_name), &ss, len))
            return len < static_cast<socklen_t>(sizeof(sa_family_t)) ? EINVAL : EFAULT;
        int err = 0;
        out.to = judge_destination(w, tid, tgid, ss, len, err);
        if (!out.to)
            return err;
    }
    if (m.msg_iovlen > kMaxVectors)
        return EMSGSIZE;
    std::vector<iovec> vectors(m.msg_iovlen);
    if (!vectors.empty() &&
        !mem.read(reinterpret_cast<std::uint64_t>(m.msg_iov), vectors.data(), vectors.size() * sizeof(iovec)))
        return EFAULT;
    size_t total = 0;
    for (const auto& v : vectors)
        total += std::min(v.iov_len, kMaxSent);
    if (total > kMaxSent && type != SOCK_STREAM)
        return EMSGSIZE;
    for (const auto& v : vectors) {
        const size_t take = std::min(v.iov_len, kMaxSent - out.data.size());
        if (take == 0)
            continue;
        const size_t at = out.data.size();
        out.data.resize(at + take);
        if (!mem.read(reinterpret_cast<std::uint64_t>(v.iov_base), out.data.data() + at, take))
            return EFAULT;
    }
    if (m.msg_control && m.msg_controllen > 0) {
        if (m.msg_controllen > kMaxControl)
            return ENOBUFS;
        out.control.resize(m.msg_controllen);
        if (!mem.read(reinterpret_cast<std::uint64_t>(m.msg_control), out.control.data(), out.control.size()))
            return EFAULT;
        msghdr local{};
        local.msg_control = out.control.data();
        local.msg_controllen = out.control.size();
        for (cmsghdr* c = CMSG_FIRSTHDR(&local); c; c = CMSG_NXTHDR(&local, c)) {
            if (domain != AF_UNIX) {
                if (!plain_inet_control(*c))
                    return EPERM;
                continue;
            }
            if (c->cmsg_level != SOL_SOCKET)
                continue;
            // Credentials sent by the gate would be the manager's to
            // vouch for.
            if (c->cmsg_type == SCM_CREDENTIALS)
                return EPERM;
            if (c->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            auto* fds = reinterpret_cast<int*>(CMSG_DATA(c));
            for (size_t i = 0; i < count; ++i) {
                int theirs = 0;
                std::memcpy(&theirs, fds + i, sizeof theirs);
                auto mine = std::make_shared<Fd>(take_fd(tgid, theirs));
                if (!*mine)
                    return EBADF;
                std::memcpy(fds + i, &mine->fd, sizeof mine->fd);
                out.passed.push_back(std::move(mine));
            }
        }
    }
    return 0;
}

// Sends one message on the caller's socket; the count sent or -errno.
ssize_t deliver(int sock, Outgoing& o, int flags)
{
    iovec v{o.data.data(), o.data.size()};
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    if (o.to) {
        m.msg_name = &o.to->to;
        m.msg_namelen = o.to->len;
    }
    if (!o.control.empty()) {
        m.msg_control = o.control.data();
        m.msg_controllen = o.control.size();
    }
    ssize_t sent;
    while ((sent = ::sendmsg(sock, &m, flags | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent < 0 ? -errno : sent;
}

// sendto() with an address, sendmsg() and sendmmsg() where the kernel does
// not judge the Unix sockets reached: every message is read once here, its
// destination judged as connect()'s, and sent here on the caller's socket
// (taken from it), so that what the caller changes after the reading
// counts for nothing. A send that would wait waits on a thread of its own.
void handle_send(const Watched& w, const seccomp_notif& n)
{
    const pid_t tid = static_cast<pid_t>(n.pid);
    const pid_t tgid = thread_group(tid);
    const int fd = static_cast<int>(n.data.args[0]);
    Memory mem(tid);
    if (!mem.ok()) {
        respond(w.listener, n.id, ESRCH);
        return;
    }
    auto sock = std::make_shared<Fd>(take_fd(tgid, fd));
    if (!*sock) {
        respond(w.listener, n.id, errno == EBADF ? EBADF : ENOTSOCK);
        return;
    }
    int type = 0, domain = 0;
    socklen_t tlen = sizeof type, dlen = sizeof domain;
    if (::getsockopt(sock->fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 ||
        ::getsockopt(sock->fd, SOL_SOCKET, SO_DOMAIN, &domain, &dlen) != 0) {
        respond(w.listener, n.id, ENOTSOCK);
        return;
    }
    // A netlink message is judged by the kernel against its sender's
    // rights: the caller's own call goes on where no one but it can put
    // another socket under its descriptor before the kernel reads it (the
    // address matters only for a Unix socket); sent here only where this
    // process has no right more than the caller.
    if (domain != AF_UNIX && domain != AF_INET && domain != AF_INET6) {
        if (descriptors_its_own(tid, tgid)) {
            respond(w.listener, n.id, 0, true);
            return;
        }
        if (!manager_unprivileged()) {
            respond(w.listener, n.id, EPERM);
            return;
        }
    }
    // The messages and where the count of each goes back (sendmmsg).
    std::vector<Outgoing> messages;
    std::vector<std::uint64_t> lengths_at;
    int flags = 0;
    int err = 0;
    if (n.data.nr == SYS_sendto) {
        flags = static_cast<int>(n.data.args[3]);
        const auto len = static_cast<socklen_t>(std::min<std::uint64_t>(n.data.args[5], sizeof(sockaddr_storage)));
        const auto size = static_cast<size_t>(n.data.args[2]);
        Outgoing o;
        sockaddr_storage ss{};
        if (len < static_cast<socklen_t>(sizeof(sa_family_t)))
            err = EINVAL;
        else if (!mem.read(n.data.args[4], &ss, len))
            err = EFAULT;
        else if (!(o.to = judge_destination(w, tid, tgid, ss, len, err)))
            err = err ? err : EACCES;
        else if (size > kMaxSent && type != SOCK_STREAM)
            err = EMSGSIZE;
        else if (size > 0) {
            o.data.resize(std::min(size, kMaxSent));
            if (!mem.read(n.data.args[1], o.data.data(), o.data.size()))
                err = EFAULT;
        }
        messages.push_back(std::move(o));
    } else if (n.data.nr == SYS_sendmsg) {
        flags = static_cast<int>(n.data.args[2]);
        msghdr m{};
        if (!mem.read(n.data.args[1], &m, sizeof m))
            err = EFAULT;
        else {
            messages.emplace_back();
            err = read_message(w, mem, tid, tgid, m, domain, type, messages.back());
        }
    } else {
        flags = static_cast<int>(n.data.args[3]);
        const size_t count = std::min<std::uint64_t>(n.data.args[2], kMaxVectors);
        std::vector<mmsghdr> headers(count);
        if (count > 0 && !mem.read(n.data.args[1], headers.data(), count * sizeof(mmsghdr)))
            err = EFAULT;
        for (size_t i = 0; !err && i < count; ++i) {
            messages.emplace_back();
            err = read_message(w, mem, tid, tgid, headers[i].msg_hdr, domain, type, messages.back());
            lengths_at.push_back(n.data.args[1] + i * sizeof(mmsghdr) + offsetof(mmsghdr, msg_len));
        }
        // The messages before a refused one are sent; the caller learns
        // of the refusal at its next call.
        if (err && messages.size() > 1) {
            messages.pop_back();
            lengths_at.resize(messages.size());
            err = 0;
        }
    }
    if (err) {
        respond(w.listener, n.id, err);
        return;
    }
    if (!still_valid(w.listener, n.id))
        return;
    const bool waits = !(flags & MSG_DONTWAIT) && !(::fcntl(sock->fd, F_GETFL) & O_NONBLOCK);
    auto answer = [tid, tgid, flags](int listener, std::uint64_t id, std::int64_t r) {
        // A broken stream signals the caller, as the kernel would have.
        if (r == -EPIPE && !(flags & MSG_NOSIGNAL))
            ::syscall(SYS_tgkill, tgid, tid, SIGPIPE);
        respond(listener, id, r < 0 ? static_cast<int>(-r) : 0, false, r < 0 ? 0 : r);
    };
    // sendmmsg: what can be sent; the count of messages goes back, and each
    // one's length into the caller's headers. Only the first may wait.
    if (n.data.nr == SYS_sendmmsg) {
        auto send_all = [tid, flags, sock, lengths_at](std::vector<Outgoing>& list, bool wait) -> std::int64_t {
            std::int64_t done = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                const ssize_t sent = deliver(sock->fd, list[i], flags | (wait && i == 0 ? 0 : MSG_DONTWAIT));
                if (sent < 0)
                    return done > 0 ? done : sent;
                const auto len = static_cast<unsigned>(sent);
                Fd out(::open(fmt::format("/proc/{}/mem", tid).c_str(), O_WRONLY | O_CLOEXEC));
                if (out)
                    (void)::pwrite(out.fd, &len, sizeof len, static_cast<off_t>(lengths_at[i]));
                ++done;
            }
            return done;
        };
        const std::int64_t done = send_all(messages, false);
        if (done != -EAGAIN || !waits) {
            answer(w.listener, n.id, done);
            return;
        }
        const int listener = ::fcntl(w.listener, F_DUPFD_CLOEXEC, 3);
        try {
            std::thread([listener, id = n.id, send_all, answer, list = std::move(messages)]() mutable {
                answer(listener, id, send_all(list, true));
                ::close(listener);
            }).detach();
        } catch (const std::system_error&) {
            if (listener >= 0)
                ::close(listener);
            answer(w.listener, n.id, -EAGAIN);
        }
        return;
    }
    // One message: sent now if there is room, else (a blocking socket)
    // the rest on a thread of its own that waits for room.
    Outgoing& one = messages.front();
    ssize_t sent = deliver(sock->fd, one, flags | MSG_DONTWAIT);
    const bool rest =
        waits && (sent == -EAGAIN || (sent >= 0 && type == SOCK_STREAM && static_cast<size_t>(sent) < one.data.size()));
    if (!rest) {
        answer(w.listener, n.id, sent);
        return;
    }
    if (sent > 0) {
        // The control data went with the first bytes.
        one.data.erase(one.data.begin(), one.data.begin() + sent);
        one.control.clear();
        one.passed.clear();
    }
    const std::int64_t before = std::max<ssize_t>(sent, 0);
    const int listener = ::fcntl(w.listener, F_DUPFD_CLOEXEC, 3);
    try {
        std::thread([listener, id = n.id, sock, flags, before, answer, o = std::move(one)]() mutable {
            const ssize_t more = deliver(sock->fd, o, flags);
            answer(listener, id, more < 0 ? (before > 0 ? before : more) : before + more);
            ::close(listener);
        }).detach();
    } catch (const std::system_error&) {
        if (listener >= 0)
            ::close(listener);
        answer(w.listener, n.id, before > 0 ? before : -EAGAIN);
    }
}

std::string base_name(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tells the stopped process, on its standard error, why its program did
// not start.
void tell(pid_t pid, const std::string& text)
{
    int err = take_fd(pid, 2);
    if (err < 0)
        return;
    int flags = ::fcntl(err, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
        std::string line = text + "\n";
        (void)!::write(err, line.data(), line.size());
    }
    ::close(err);
}

// Where a string or list the gate read lies in the caller's memory.
struct Span {
    std::uint64_t at = 0;
    std::uint64_t size = 0;
};

std::optional<std::string> read_small(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[8192];
    ssize_t n;
    while (out.size() < (8U << 20) && (n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// A number after "<key>:" in /proc/<pid>/status; -1 when missing.
long status_number(const std::string& status, std::string_view key)
{
    size_t at = status.find(fmt::format("\n{}:", key));
    if (at == std::string::npos)
        return -1;
    return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

// The system call a stopped process is in (/proc/<pid>/syscall), with its
// first argument; nothing when it runs.
std::optional<std::pair<long, std::uint64_t>> in_system_call(pid_t pid)
{
    auto text = read_small(fmt::format("/proc/{}/syscall", pid));
    if (!text || text->empty() || !std::isdigit(static_cast<unsigned char>((*text)[0])))
        return std::nullopt;
    char* end = nullptr;
    long nr = std::strtol(text->c_str(), &end, 10);
    std::uint64_t arg = std::strtoull(end, nullptr, 16);
    return std::pair{nr, arg};
}

bool waits_in_vfork(pid_t pid)
{
    auto call = in_system_call(pid);
    if (!call)
        return false;
#if defined(SYS_vfork)
    if (call->first == SYS_vfork)
        return true;
#endif
    if (call->first == SYS_clone)
        return call->second & CLONE_VFORK;
    // clone3's flags are the first member of the structure it points to
    // (posix_spawn's way), in memory only processes waiting as this one
    // does can write.
    std::uint64_t flags = 0;
    return call->first == SYS_clone3 && Memory(pid).read(call->second, &flags, sizeof flags) && (flags & CLONE_VFORK);
}

// The processes, other than `pid`, that share its memory (every process
// this one may look at is asked).
std::vector<pid_t> memory_sharers(pid_t pid)
{
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d)
        return {0};
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long other = std::strtol(e->d_name, &end, 10);
        if (other <= 0 || *end || other == pid)
            continue;
        if (::syscall(SYS_kcmp, pid, static_cast<pid_t>(other), KCMP_VM, 0, 0) == 0)
            out.push_back(static_cast<pid_t>(other));
    }
    ::closedir(d);
    return out;
}

// Whether a file mapped privately can change under the mapping: the model's
// processes may write it (the user's own file, or one open to them).
bool file_may_change(const std::string& path, unsigned dev_major, unsigned dev_minor, std::uint64_t inode)
{
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || st.st_ino != inode ||
        major(st.st_dev) != dev_major || minor(st.st_dev) != dev_minor)
        return true;
    return st.st_uid == ::geteuid() || ::access(path.c_str(), W_OK) == 0;
}

// Why the memory of `pid` that `spans` cover may change once the gate has
// read it, by another than the caller; nothing when it cannot.
std::optional<std::string> may_change(pid_t pid, const std::vector<Span>& spans, bool sealed)
{
    if (!sealed)
        return "other processes of the model could write its memory";
    auto status = read_small(fmt::format("/proc/{}/status", pid));
    if (!status)
        return "its process could not be looked at";
    if (status_number(*status, "Threads") != 1)
        return "it has other threads, which could change them";
    // Memory shared with another process: only with the parent that waits
    // in vfork() for this one, single-threaded, and that was not woken
    // while the others were looked for.
    const pid_t parent = static_cast<pid_t>(status_number(*status, "PPid"));
    std::optional<std::string> parent_before;
    if (parent > 0 && ::syscall(SYS_kcmp, pid, parent, KCMP_VM, 0, 0) == 0)
        parent_before = read_small(fmt::format("/proc/{}/status", parent));
    for (pid_t other : memory_sharers(pid))
        if (other != parent || !parent_before)
            return "another process shares its memory and could change them";
    if (parent_before) {
        auto parent_after = read_small(fmt::format("/proc/{}/status", parent));
        auto switches = [](const std::string& s) {
            return std::pair{status_number(s, "voluntary_ctxt_switches"),
                             status_number(s, "nonvoluntary_ctxt_switches")};
        };
        if (status_number(*parent_before, "Threads") != 1 || !parent_after || !waits_in_vfork(parent) ||
            switches(*parent_before) != switches(*parent_after))
            return "the process that shares its memory runs on and could change them";
    }
    // Private memory only, and no file the model's processes may write
    // behind a page the process has not made its own.
    auto maps = read_small(fmt::format("/proc/{}/maps", pid));
    if (!maps)
        return "its memory could not be looked at";
    struct Map {
        std::uint64_t begin, end;
        bool shared;
        bool file_may_change;
    };
    // The program the process runs cannot be written while it runs: what
    // it maps of its own file stays as it is.
    struct stat exe {};
    const bool exe_known = ::stat(fmt::format("/proc/{}/exe", pid).c_str(), &exe) == 0;
    std::vector<Map> all;
    size_t line_at = 0;
    while (line_at < maps->size()) {
        size_t nl = maps->find('\n', line_at);
        std::string line = maps->substr(line_at, nl == std::string::npos ? std::string::npos : nl - line_at);
        line_at = nl == std::string::npos ? maps->size() : nl + 1;
        unsigned long long begin = 0, end = 0, offset = 0, inode = 0;
        char perms[8] = {};
        unsigned dmaj = 0, dmin = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &begin, &end, perms, &offset, &dmaj, &dmin,
                        &inode, &used) < 7)
            continue;
        std::string path = used > 0 && static_cast<size_t>(used) <= line.size() ? line.substr(used) : std::string();
        const bool own_program =
            exe_known && exe.st_ino == inode && major(exe.st_dev) == dmaj && minor(exe.st_dev) == dmin;
        all.push_back(
            {begin, end, perms[3] != 'p', inode != 0 && !own_program && file_may_change(path, dmaj, dmin, inode)});
    }
    const int pagemap = ::open(fmt::format("/proc/{}/pagemap", pid).c_str(), O_RDONLY | O_CLOEXEC);
    auto own_page = [&](std::uint64_t page) {
        std::uint64_t entry = 0;
        if (pagemap < 0 || ::pread(pagemap, &entry, sizeof entry, static_cast<off_t>(page / 4096 * 8)) != 8)
            return false;
        // Present, and not a page of a file (or shared): copied on a write.
        return (entry >> 63 & 1) && !(entry >> 61 & 1);
    };
    std::optional<std::string> why;
    for (const auto& span : spans) {
        for (std::uint64_t at = span.at; !why && at < span.at + span.size;) {
            auto m = std::find_if(all.begin(), all.end(), [&](const Map& m) { return m.begin <= at && at < m.end; });
            if (m == all.end())
                why = "they lie outside its memory";
            else if (m->shared)
                why = "they lie in memory shared with other processes";
            else if (m->file_may_change)
                for (std::uint64_t page = at & ~std::uint64_t{4095};
                     !why && page < std::min(m->end, span.at + span.size); page += 4096)
                    if (!own_page(page))
                        why = "they lie in a file the model's processes may write";
            if (m != all.end())
                at = m->end;
            else
                break;
        }
    }
    if (pagemap >= 0)
        ::close(pagemap);
    return why;
}

void handle_exec(Watched& w, const seccomp_notif& n)
{
    if (!w.exec.judge || (n.pid == w.root && !w.root_exec_seen)) {
        if (n.pid == w.root)
            w.root_exec_seen = true;
        respond(w.listener, n.id, 0, true);
        return;
    }
    const bool at = n.data.nr == SYS_execveat;
    Memory mem(n.pid);
    auto path = mem.ok() ? mem.string(n.data.args[at ? 1 : 0], 4096) : std::nullopt;
    std::vector<std::string> argv;
    std::uint64_t vec = n.data.args[at ? 2 : 1];
    size_t total = 0;
    bool readable = path.has_value();
    std::vector<Span> spans;
    if (path)
        spans.push_back({n.data.args[at ? 1 : 0], path->size() + 1});
    for (size_t i = 0; readable && vec && i < 4096; ++i) {
        std::uint64_t p = 0;
        if (!mem.read(vec + 8 * i, &p, sizeof p)) {
            readable = false;
            break;
        }
        spans.push_back({vec + 8 * i, sizeof p});
        if (p == 0)
            break;
        auto s = mem.string(p, 131072);
        if (!s) {
            readable = false;
            break;
        }
        total += s->size();
        spans.push_back({p, s->size() + 1});
        argv.push_back(std::move(*s));
        if (total > 2 * 1024 * 1024)
            break;
    }
    if (!readable) {
        // What cannot be read cannot be judged; the kernel refuses a bad
        // address itself.
        respond(w.listener, n.id, EFAULT);
        return;
    }
    // Where the program really is: the path as given, from the process's
    // own root, folder or descriptor, and the file it leads to.
    std::string where;
    const int dirfd = at ? static_cast<int>(n.data.args[0]) : AT_FDCWD;
    if (!path->empty() && (*path)[0] == '/')
        where = fmt::format("/proc/{}/root{}", n.pid, *path);
    else if (dirfd != AT_FDCWD)
        where = path->empty() ? fmt::format("/proc/{}/fd/{}", n.pid, dirfd)
                              : fmt::format("/proc/{}/fd/{}/{}", n.pid, dirfd, *path);
    else
        where = fmt::format("/proc/{}/cwd/{}", n.pid, *path);
    std::vector<std::string> names;
    auto add_name = [&](std::string name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    add_name(base_name(*path));
    int file = ::open(where.c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        char real[4096];
        ssize_t n_real = ::readlink(fmt::format("/proc/self/fd/{}", file).c_str(), real, sizeof real - 1);
        if (n_real > 0)
            add_name(base_name(std::string(real, static_cast<size_t>(n_real))));
        // A copy of a program judged by its content is judged as it is.
        if (w.exec.same_as)
            if (auto twin = w.exec.same_as(file))
                add_name(*twin);
        // A script names its interpreter on its first line.
        char head[256];
        ssize_t got = ::pread(file, head, sizeof head - 1, 0);
        if (got > 2 && head[0] == '#' && head[1] == '!') {
            std::string line(head + 2, static_cast<size_t>(got - 2));
            line = line.substr(0, line.find('\n'));
            size_t b = line.find_first_not_of(" \t");
            if (b != std::string::npos) {
                std::string interp = line.substr(b, line.find_first_of(" \t", b) - b);
                add_name(base_name(interp));
            }
        }
        ::close(file);
    }
    std::optional<std::string> refused;
    for (const auto& name : names) {
        std::vector<std::string> judged = argv;
        if (judged.empty())
            judged.push_back(name);
        else
            judged[0] = name;
        if ((refused = w.exec.judge(judged)))
            break;
    }
    if (!refused && !argv.empty()) {
        // Judged by its arguments: only while they cannot change before the
        // kernel reads them again.
        auto matters = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
            return !w.exec.arguments_matter || w.exec.arguments_matter(name);
        });
        if (matters != names.end()) {
            // Nor may the system's loader run other code inside it first,
            // which could change them after the judge: the variables the
            // loader reads are not passed to it.
            std::optional<std::string> loader;
            std::uint64_t env = n.data.args[at ? 3 : 2];
            for (size_t i = 0; env && i < 65536 && !loader; ++i) {
                std::uint64_t p = 0;
                if (!mem.read(env + 8 * i, &p, sizeof p)) {
                    loader = "its environment cannot be read";
                    break;
                }
                spans.push_back({env + 8 * i, sizeof p});
                if (p == 0)
                    break;
                auto var = mem.string(p, 131072);
                if (!var) {
                    loader = "its environment cannot be read";
                    break;
                }
                spans.push_back({p, var->size() + 1});
                if (var->starts_with("LD_"))
                    loader = fmt::format("{} is set (the system's loader would run other code inside it)",
                                         var->substr(0, var->find('=')));
            }
            if (loader) {
                if (still_valid(w.listener, n.id))
                    tell(n.pid,
                         fmt::format("refused: {} is not run: a rule of the guard looks at its arguments, and {}",
                                     *matters, *loader));
                respond(w.listener, n.id, EPERM);
                return;
            }
        }
        if (matters != names.end())
            if (auto why = may_change(n.pid, spans, w.exec.memory_sealed)) {
                if (still_valid(w.listener, n.id))
                    tell(n.pid,
                         fmt::format("refused: {} is not run: a rule of the guard looks at its arguments, and {}",
                                     *matters, *why));
                respond(w.listener, n.id, EPERM);
                return;
            }
    }
    if (refused) {
        if (still_valid(w.listener, n.id))
            tell(n.pid, *refused);
        respond(w.listener, n.id, EACCES);
        return;
    }
    respond(w.listener, n.id, 0, true);
}

// The gate's thread: every listener in one epoll set.
class Gate {
public:
    static Gate& get()
    {
        static Gate& g = *new Gate;
        return g;
    }

    bool add(Watched w)
    {
        std::lock_guard lock(m_);
        if (epoll_ < 0) {
            epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
            if (epoll_ < 0)
                return false;
            std::thread([this] { run(); }).detach();
        }
        const int fd = w.listener;
        auto cell = std::make_shared<Watched>(std::move(w));
        watched_[fd] = cell;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            watched_.erase(fd);
            ::close(fd);
            return false;
        }
        return true;
    }

private:
    void run()
    {
        seccomp_notif_sizes sizes{};
        ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
        std::vector<char> buf(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
        for (;;) {
            epoll_event evs[32];
            int n = ::epoll_wait(epoll_, evs, 32, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                std::shared_ptr<Watched> w;
                {
                    std::lock_guard lock(m_);
                    auto it = watched_.find(evs[i].data.fd);
                    if (it == watched_.end())
                        continue;
                    w = it->second;
                }
                if (evs[i].events & EPOLLIN) {
                    std::memset(buf.data(), 0, buf.size());
                    auto* note = reinterpret_cast<seccomp_notif*>(buf.data());
                    if (::ioctl(w->listener, SECCOMP_IOCTL_NOTIF_RECV, note) == 0) {
                        if (note->data.nr == SYS_execve || note->data.nr == SYS_execveat)
                            handle_exec(*w, *note);
                        else if (note->data.nr == SYS_fcntl)
                            handle_fcntl(*w, *note);
                        else if (note->data.nr == SYS_kill || note->data.nr == SYS_tkill ||
                                 note->data.nr == SYS_tgkill || note->data.nr == SYS_rt_sigqueueinfo ||
                                 note->data.nr == SYS_rt_tgsigqueueinfo)
                            handle_signal(*w, *note);
                        else if (note->data.nr == SYS_pidfd_open || note->data.nr == SYS_pidfd_send_signal)
                            handle_pidfd(*w, *note);
                        else if (note->data.nr == SYS_sendto || note->data.nr == SYS_sendmsg ||
                                 note->data.nr == SYS_sendmmsg)
                            handle_send(*w, *note);
                        else if (note->data.nr == SYS_setsid)
                            // Stays in its session, told it leads one.
                            respond(w->listener, note->id, 0, false, note->pid);
                        else
                            handle_socket_call(*w, *note);
                    }
                    continue;
                }
                if (evs[i].events & (EPOLLHUP | EPOLLERR)) {
                    // Every process under the filter has ended.
                    {
                        std::lock_guard lock(m_);
                        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w->listener, nullptr);
                        ::close(w->listener);
                        watched_.erase(evs[i].data.fd);
                    }
                    if (w->ended)
                        w->ended();
                }
            }
        }
    }

    std::mutex m_;
    int epoll_ = -1;
    std::map<int, std::shared_ptr<Watched>> watched_;
};

}  // namespace

bool watch(int sock, pid_t root, PortTest ports, ExecRules exec, bool refuse_abstract,
           std::vector<std::filesystem::path> own_folders, std::function<void()> ended)
{
    // A child that hangs before it sends (or ends) is not waited for
    // without end.
    pollfd p{sock, POLLIN, 0};
    int polled;
    while ((polled = ::poll(&p, 1, 5'000)) < 0 && errno == EINTR) {
    }
    if (polled <= 0)
        return false;
    int number = -1;
    ssize_t got;
    while ((got = ::recv(sock, &number, sizeof number, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof number) || number < 0)
        return false;
    const int listener = take_fd(root, number);
    if (listener < 0)
        return false;
    const char taken = 'L';
    if (::send(sock, &taken, 1, MSG_NOSIGNAL) != 1) {
        ::close(listener);
        return false;
    }
    Watched w;
    w.listener = listener;
    w.root = root;
    w.ports = std::move(ports);
    w.exec = std::move(exec);
    w.refuse_abstract = refuse_abstract;
    for (const auto& f : own_folders) {
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            w.own_folders.emplace_back(st.st_dev, st.st_ino);
    }
    w.ended = std::move(ended);
    return Gate::get().add(std::move(w));
}

std::optional<std::string> missing()
{
    seccomp_notif_sizes sizes{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        return fmt::format("the kernel's seccomp cannot hand system calls to the manager ({})",
                           std::strerror(errno));
    int self = pidfd_open_of(::getpid());
    if (self < 0)
        return fmt::format("the kernel has no process descriptors ({})", std::strerror(errno));
    int dup = static_cast<int>(::syscall(SYS_pidfd_getfd, self, 0, 0));
    int err = errno;
    ::close(self);
    if (dup < 0)
        return fmt::format("the kernel cannot take a descriptor from another process ({})", std::strerror(err));
    ::close(dup);
    return std::nullopt;
}

std::uint64_t answered() { return g_answered.load(); }

}  // namespace pelunox::platform::confine::gate

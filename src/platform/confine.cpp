#include "platform/confine.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/private_files.hpp"

namespace pelunox::platform::confine {

namespace fs = std::filesystem;

namespace {

// A child forked here without exec holds copies of every descriptor of the
// manager: the data folder's lock and the listening sockets among them. If
// the manager died while such a child still ran, a manager started at once
// would find its lock held and its port taken. Each such child first closes
// all but the descriptors it needs (without allocating: it is a child of a
// process with threads).
void close_range_from(unsigned first, unsigned last)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0u) == 0)
        return;
#endif
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const unsigned bound = open_max > 0 && open_max < 65536 ? static_cast<unsigned>(open_max) : 65536u;
    for (unsigned fd = first; fd <= last && fd < bound; ++fd)
        ::close(static_cast<int>(fd));
}

void close_all_but(int a, int b = -1, int c = -1)
{
    int keep[3] = {a, b, c};
    std::sort(keep, keep + 3);
    unsigned from = 3;
    for (int k : keep) {
        if (k < 0 || static_cast<unsigned>(k) < from)
            continue;
        if (static_cast<unsigned>(k) > from)
            close_range_from(from, static_cast<unsigned>(k) - 1);
        from = static_cast<unsigned>(k) + 1;
    }
    close_range_from(from, ~0U);
}

// The kernel's Landlock interface, spelled out here: the C headers of older
// systems lack the network and scope parts.
struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

struct NetPortAttr {
    std::uint64_t allowed_access;
    std::uint64_t port;
};

constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;
constexpr int kRuleNetPort = 2;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

// Every file right the ABI knows: 13 rights at 1, REFER at 2, TRUNCATE at 3,
// IOCTL_DEV at 5.
std::uint64_t fs_rights(int abi)
{
    std::uint64_t all = (1ULL << 13) - 1;
    if (abi >= 2)
        all |= 1ULL << 13;
    if (abi >= 3)
        all |= 1ULL << 14;
    if (abi >= 5)
        all |= 1ULL << 15;
    return all;
}

int create_ruleset(const RulesetAttr* attr, size_t size, unsigned flags)
{
    return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

int add_rule(int fd, int type, const void* attr)
{
    return static_cast<int>(::syscall(SYS_landlock_add_rule, fd, type, attr, 0u));
}

// The ruleset every confined child restricts itself with: all file rights
// beneath "/" (so that it counts as a file domain, which cannot mount or
// unmount), and, from ABI 4, a TCP connection to every port but the closed
// ones. Landlock only allows, so each open port is a rule of its own.
// -1 with `why` set on failure.
int build_ruleset(int abi, const std::set<std::uint16_t>& closed, PortRange range, std::string& why)
{
    RulesetAttr attr{};
    attr.handled_access_fs = fs_rights(abi);
    size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
        attr.handled_access_net = kNetConnectTcp;
        size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        attr.scoped = kScopeSignal;
        size = sizeof attr;
    }
    int fd = create_ruleset(&attr, size, 0);
    if (fd < 0) {
        why = fmt::format("Landlock refused a ruleset: {}", std::strerror(errno));
        return -1;
    }
    int root = ::open("/", O_PATH | O_CLOEXEC);
    PathBeneathAttr beneath{attr.handled_access_fs, root};
    if (root < 0 || add_rule(fd, kRulePathBeneath, &beneath) != 0) {
        why = fmt::format("Landlock refused the rule for /: {}", std::strerror(errno));
        if (root >= 0)
            ::close(root);
        ::close(fd);
        return -1;
    }
    ::close(root);
    if (abi >= 4) {
        for (std::uint32_t port = 1; port <= 65535; ++port) {
            const auto p = static_cast<std::uint16_t>(port);
            if (range.contains(p)) {
                port = range.last;
                continue;
            }
            if (closed.contains(p))
                continue;
            NetPortAttr net{kNetConnectTcp, port};
            if (add_rule(fd, kRuleNetPort, &net) != 0) {
                why = fmt::format("Landlock refused a port rule: {}", std::strerror(errno));
                ::close(fd);
                return -1;
            }
        }
    }
    return fd;
}

bool within(const fs::path& outer, const fs::path& inner)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *o != *i)
            return false;
    }
    return true;
}

// The folders to cover: canonical, none inside another, never "/". A
// missing one is made (0700) so that it is covered from the start (the
// key's folder appears with the first key otherwise); one that cannot be
// made, or is no folder, is left out.
std::vector<fs::path> hidden_roots(const std::vector<fs::path>& wanted)
{
    std::vector<fs::path> all;
    for (const auto& w : wanted) {
        if (w.empty())
            continue;
        std::error_code ec;
        fs::path c = fs::weakly_canonical(fs::absolute(w, ec), ec);
        if (ec || c == c.root_path() || !make_private_dir(c))
            continue;
        c = fs::canonical(c, ec);
        if (ec)
            continue;
        all.push_back(c);
    }
    std::sort(all.begin(), all.end());
    std::vector<fs::path> out;
    for (const auto& p : all)
        if (out.empty() || !within(out.back(), p))
            out.push_back(p);
    return out;
}

struct Active {
    Status status;
    // What it was built from: the closed ports and block.
    std::set<std::uint16_t> closed;
    PortRange range;
    // The ruleset shared by every child (-1 without Landlock).
    int ruleset_fd = -1;
    // Whether children enter namespaces that cover the hidden folders.
    bool mounts = false;
    std::vector<fs::path> hidden;
    std::function<std::vector<fs::path>()> kept;
    // The user namespace every confined child joins (-1 when none), held
    // open for as long as the confinement lasts, and its identity.
    int userns_fd = -1;
    dev_t userns_dev = 0;
    ino_t userns_ino = 0;
    ~Active()
    {
        if (ruleset_fd >= 0)
            ::close(ruleset_fd);
        if (userns_fd >= 0)
            ::close(userns_fd);
    }
};

std::mutex& state_mutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

std::shared_ptr<const Active>& current()
{
    static auto& a = *new std::shared_ptr<const Active>;
    return a;
}

int write_all(const char* path, const char* text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    size_t len = std::strlen(text);
    ssize_t n = ::write(fd, text, len);
    int err = n == static_cast<ssize_t>(len) ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return err;
}

std::shared_ptr<detail::ChildPlan> make_plan(std::shared_ptr<const Active> active,
                                             const std::optional<fs::path>& cwd);

// The confinement once every request so far is built.
std::shared_ptr<const Active> ready_active();

// The user namespace of the model's processes: one for all of them, made by
// a short-lived child that maps this user onto itself in it. Every confined
// child joins it, and a process can never leave it, nor can what it starts
// (a nested namespace still descends from it): so a process of the model's
// is known by its namespace, however it left the manager's process tree. A
// descriptor that keeps it, or -1 with `why`.
std::atomic<bool>& refuse_userns()
{
    static std::atomic<bool> refuse{false};
    return refuse;
}

int make_model_userns(std::string& why)
{
    if (refuse_userns().load()) {
        why = fmt::format("the kernel refused a private namespace ({})", std::strerror(EPERM));
        return -1;
    }
    int ready[2], done[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return why = "cannot create a pipe", -1;
    if (::pipe2(done, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return why = "cannot create a pipe", -1;
    }
    const std::string uid_map = fmt::format("{0} {0} 1", ::geteuid());
    const std::string gid_map = fmt::format("{0} {0} 1", ::getegid());
    pid_t pid = ::fork();
    if (pid == 0) {
        close_all_but(ready[1], done[0]);
        int err = 0;
        if (::unshare(CLONE_NEWUSER) != 0)
            err = errno;
        if (!err && (err = write_all("/proc/self/setgroups", "deny")) == ENOENT)
            err = 0;
        if (!err)
            err = write_all("/proc/self/uid_map", uid_map.c_str());
        if (!err)
            err = write_all("/proc/self/gid_map", gid_map.c_str());
        (void)!::write(ready[1], &err, sizeof err);
        char c;
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    int fd = -1;
    if (pid < 0) {
        why = "cannot fork";
    } else {
        int err = -1;
        ssize_t n;
        while ((n = ::read(ready[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof err) && err == 0)
            fd = ::open(fmt::format("/proc/{}/ns/user", pid).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            why = fmt::format("the kernel refused a private namespace ({})",
                              std::strerror(n == static_cast<ssize_t>(sizeof err) && err > 0 ? err : errno));
    }
    ::close(ready[0]);
    ::close(done[1]);
    if (pid > 0) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    return fd;
}

// "/proc/self/fd/<fd>" into `out`, without allocating (between fork and exec).
void fd_link(int fd, char (&out)[32])
{
    const char prefix[] = "/proc/self/fd/";
    size_t len = sizeof prefix - 1;
    std::memcpy(out, prefix, len);
    char digits[12];
    size_t n = 0;
    unsigned v = static_cast<unsigned>(fd);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < sizeof digits);
    while (n)
        out[len++] = digits[--n];
    out[len] = '\0';
}

}  // namespace

namespace detail {

struct ChildPlan {
    struct Keep {
        std::string target;
        std::vector<std::string> mkdirs;
    };
    struct Cover {
        std::string path;
        std::vector<Keep> keeps;
    };
    static constexpr size_t kMaxKeeps = 16;
    std::shared_ptr<const Active> active;
    bool mounts = false;
    int ruleset_fd = -1;
    int userns_fd = -1;
    std::vector<Cover> covers;

    ChildPlan() = default;
    ChildPlan(const ChildPlan&) = delete;
    ChildPlan& operator=(const ChildPlan&) = delete;
    ~ChildPlan() = default;
};

int apply_in_child(const ChildPlan& plan)
{
    if (plan.mounts) {
        if (::setns(plan.userns_fd, CLONE_NEWUSER) != 0 || ::unshare(CLONE_NEWNS) != 0)
            return errno;
        // Nothing mounted here reaches the manager's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return errno;
        for (const auto& c : plan.covers) {
            // The kept folders are opened in this namespace before the cover
            // (a mount of another namespace cannot be bound here) and bound
            // from their descriptors after it; one gone by now is left out.
            int fds[detail::ChildPlan::kMaxKeeps];
            size_t n = std::min<size_t>(c.keeps.size(), detail::ChildPlan::kMaxKeeps);
            for (size_t i = 0; i < n; ++i)
                if ((fds[i] = ::open(c.keeps[i].target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0 &&
                    errno != ENOENT)
                    return errno;
            if (::mount("tmpfs", c.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
                return errno;
            for (size_t i = 0; i < n; ++i) {
                if (fds[i] < 0)
                    continue;
                for (const auto& d : c.keeps[i].mkdirs)
                    if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
                        return errno;
                char source[32];
                fd_link(fds[i], source);
                if (::mount(source, c.keeps[i].target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                    return errno;
                ::close(fds[i]);
            }
            if (::mount(nullptr, c.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) !=
                0)
                return errno;
        }
    }
    if (plan.ruleset_fd >= 0) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            return errno;
        if (::syscall(SYS_landlock_restrict_self, plan.ruleset_fd, 0u) != 0)
            return errno;
    }
    return 0;
}

std::shared_ptr<ChildPlan> prepare(const std::optional<fs::path>& cwd)
{
    std::shared_ptr<const Active> active = ready_active();
    // What holds is applied even when the other part does not (the port
    // closed where the folders cannot be hidden, or the other way round).
    if (!active || !(active->status.files || active->status.network))
        return nullptr;
    return make_plan(std::move(active), cwd);
}

}  // namespace detail

namespace {

std::shared_ptr<detail::ChildPlan> make_plan(std::shared_ptr<const Active> active, const std::optional<fs::path>& cwd)
{
    auto plan = std::make_shared<detail::ChildPlan>();
    plan->mounts = active->mounts;
    plan->ruleset_fd = active->ruleset_fd;
    plan->userns_fd = active->userns_fd;
    // What stays reachable: the kept folders, and a working directory
    // inside a hidden folder (a skill's own folder), each bound back where
    // it was; none inside another.
    std::vector<fs::path> keep;
    if (active->kept)
        for (const auto& k : active->kept()) {
            std::error_code ec;
            fs::path c = fs::canonical(k, ec);
            if (!ec)
                keep.push_back(c);
        }
    if (cwd) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(fs::absolute(*cwd, ec), ec);
        if (!ec)
            keep.push_back(c);
    }
    std::sort(keep.begin(), keep.end());
    for (const auto& h : active->hidden) {
        detail::ChildPlan::Cover cover;
        cover.path = h.string();
        std::optional<fs::path> last;
        for (const auto& k : keep) {
            if (!within(h, k) || k == h || (last && within(*last, k)))
                continue;
            if (cover.keeps.size() == detail::ChildPlan::kMaxKeeps)
                break;
            last = k;
            detail::ChildPlan::Keep made;
            made.target = k.string();
            fs::path step = h;
            for (auto it = std::next(k.begin(), std::distance(h.begin(), h.end())); it != k.end(); ++it) {
                step /= *it;
                made.mkdirs.push_back(step.string());
            }
            cover.keeps.push_back(std::move(made));
        }
        plan->covers.push_back(std::move(cover));
    }
    plan->active = std::move(active);
    return plan;
}

// Forks a child that applies the plan and checks it from inside: each hidden
// folder must be a different file system (the cover), and each closed port
// must be refused by Landlock (EACCES), not merely unanswered. What failed,
// or empty.
std::string probe(const detail::ChildPlan& plan, const std::vector<fs::path>& hidden,
                  const std::vector<std::uint16_t>& ports, bool check_ports)
{
    std::vector<dev_t> devs;
    for (const auto& h : hidden) {
        struct stat st {};
        if (::stat(h.c_str(), &st) != 0)
            return fmt::format("cannot look at {}", h.string());
        devs.push_back(st.st_dev);
    }
    std::vector<std::string> paths;
    for (const auto& h : hidden)
        paths.push_back(h.string());
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return "cannot create a pipe";
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return "cannot fork";
    }
    if (pid == 0) {
        close_all_but(report[1], plan.userns_fd, plan.ruleset_fd);
        // 1: the plan failed, 2: a folder is not covered, 3: a port is open.
        int code = 0;
        int err = detail::apply_in_child(plan);
        if (err != 0) {
            code = 1;
        } else {
            for (size_t i = 0; i < paths.size() && code == 0; ++i) {
                struct stat st {};
                if (plan.mounts && ::stat(paths[i].c_str(), &st) == 0 && st.st_dev == devs[i])
                    code = 2;
            }
            for (size_t i = 0; check_ports && i < ports.size() && code == 0; ++i) {
                int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(ports[i]);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EACCES)
                    code = 3;
                if (s >= 0)
                    ::close(s);
            }
        }
        int msg[2] = {code, err};
        (void)!::write(report[1], msg, sizeof msg);
        ::_exit(0);
    }
    ::close(report[1]);
    int msg[2] = {-1, 0};
    ssize_t n;
    while ((n = ::read(report[0], msg, sizeof msg)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof msg))
        return "the test child ended without a word";
    switch (msg[0]) {
    case 0:
        return {};
    case 1:
        return fmt::format("the kernel refused a private namespace ({})", std::strerror(msg[1]));
    case 2:
        return "a hidden folder was still visible";
    case 3:
        return "a closed port was still reachable";
    default:
        return "the test child failed";
    }
}

}  // namespace

int landlock_abi()
{
    int v = static_cast<int>(::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion));
    return v > 0 ? v : 0;
}

namespace {

// The probe's view of the closed ports: each one named, and both ends of
// the block.
std::vector<std::uint16_t> ports_to_probe(const Active& a)
{
    std::vector<std::uint16_t> out(a.closed.begin(), a.closed.end());
    if (!a.range.empty()) {
        out.push_back(a.range.first);
        out.push_back(a.range.last);
    }
    return out;
}

// The network part: the ruleset of the closed ports (with the rule for
// "/"), proved by a test child. False when the ruleset could not be built.
bool build_network(Active& a, std::vector<std::string>& missing)
{
    Status& s = a.status;
    std::string why;
    a.ruleset_fd = build_ruleset(s.landlock_abi, a.closed, a.range, why);
    if (a.ruleset_fd < 0) {
        missing.push_back(why);
        s.network_reason = why;
        return false;
    }
    if (s.landlock_abi < 4) {
        s.network_reason =
            fmt::format("the kernel's Landlock (ABI {}) cannot filter TCP connections (ABI 4)", s.landlock_abi);
        missing.push_back(s.network_reason);
        return true;
    }
    auto plan = std::make_shared<detail::ChildPlan>();
    plan->ruleset_fd = a.ruleset_fd;
    std::string net_why = probe(*plan, {}, ports_to_probe(a), true);
    if (net_why.empty()) {
        s.network = true;
    } else {
        s.network_reason = net_why;
        missing.push_back(net_why);
    }
    return true;
}

void finish(Active& a, std::vector<std::string>& missing)
{
    Status& s = a.status;
    s.active = s.files && s.network;
    s.reason.clear();
    for (size_t i = 0; i < missing.size(); ++i)
        s.reason += (i ? "; " : "") + missing[i];
}

std::shared_ptr<Active> start_active(const Policy& policy)
{
    auto active = std::make_shared<Active>();
    Status& s = active->status;
    active->hidden = hidden_roots(policy.hidden);
    active->kept = policy.kept;
    for (const auto& h : active->hidden)
        s.hidden.push_back(h.string());
    for (auto p : policy.ports)
        if (p != 0 && !policy.port_range.contains(p))
            active->closed.insert(p);
    active->range = policy.port_range.empty() ? PortRange{} : policy.port_range;
    s.ports.assign(active->closed.begin(), active->closed.end());
    s.port_range = active->range;
    s.landlock_abi = landlock_abi();
    return active;
}

std::shared_ptr<const Active> build_fresh(const Policy& policy)
{
    auto active = start_active(policy);
    Status& s = active->status;
    std::vector<std::string> missing;
    auto say = [&](std::string why) {
        s.files_reason = s.network_reason = why;
        missing.push_back(std::move(why));
    };
    if (!policy.enforce)
        say("confinement is switched off");
    else if (s.landlock_abi == 0)
        say("the kernel offers no Landlock (Linux 5.13 or later, with Landlock enabled)");
    else if (build_network(*active, missing)) {
        // Files: namespaces that cover the hidden folders, when the kernel
        // lets this user make them; sealed by the ruleset.
        std::string why;
        active->userns_fd = make_model_userns(why);
        if (active->userns_fd >= 0) {
            struct stat st {};
            ::fstat(active->userns_fd, &st);
            active->userns_dev = st.st_dev;
            active->userns_ino = st.st_ino;
            active->mounts = true;
            why = probe(*make_plan(active, std::nullopt), active->hidden, {}, false);
        }
        if (why.empty()) {
            s.files = true;
        } else {
            active->mounts = false;
            s.files_reason = why;
            missing.insert(missing.begin(), why);
        }
    } else {
        s.files_reason = s.network_reason;
    }
    finish(*active, missing);
    return active;
}

// The same confinement with more ports closed: the user namespace (by
// which the model's processes are known) and the covers stay; the ruleset
// is built anew.
std::shared_ptr<const Active> build_extended(const Active& before, const Policy& policy)
{
    auto active = start_active(policy);
    Status& s = active->status;
    std::vector<std::string> missing;
    if (before.ruleset_fd < 0) {
        s.files_reason = before.status.files_reason;
        s.network_reason = before.status.network_reason;
        missing.push_back(before.status.reason);
        finish(*active, missing);
        return active;
    }
    if (before.userns_fd >= 0) {
        active->userns_fd = ::fcntl(before.userns_fd, F_DUPFD_CLOEXEC, 3);
        active->userns_dev = before.userns_dev;
        active->userns_ino = before.userns_ino;
    }
    const bool sealed = build_network(*active, missing);
    if (sealed && before.mounts && active->userns_fd >= 0) {
        active->mounts = true;
        s.files = true;
    } else {
        // Covers without the ruleset's seal could be taken off from inside.
        s.files_reason = before.status.files ? s.network_reason : before.status.files_reason;
        if (!before.status.files)
            missing.insert(missing.begin(), s.files_reason);
    }
    finish(*active, missing);
    return active;
}

// The requests and what is installed, each numbered: a build takes the
// latest request, so that however the threads meet, the last policy asked
// for is the one that stays.
struct Requests {
    std::mutex building;  // one build at a time
    std::condition_variable ready;
    std::uint64_t asked = 0;
    std::uint64_t installed = 0;
    bool fresh = false;
    std::optional<Policy> latest;
    // Told what holds once their request is built.
    std::vector<std::pair<std::uint64_t, std::function<void(const Status&)>>> told;
};

Requests& requests()
{
    static auto& r = *new Requests;
    return r;
}

void build_latest()
{
    Requests& r = requests();
    std::lock_guard one(r.building);
    std::uint64_t number;
    Policy policy;
    bool fresh;
    std::shared_ptr<const Active> before;
    {
        std::lock_guard lock(state_mutex());
        if (r.asked <= r.installed || !r.latest)
            return;
        number = r.asked;
        policy = *r.latest;
        fresh = r.fresh;
        r.fresh = false;
        before = current();
    }
    std::shared_ptr<const Active> built;
    try {
        built = fresh || !before ? build_fresh(policy) : build_extended(*before, policy);
    } catch (const std::exception& e) {
        auto failed = start_active(policy);
        failed->status.reason = failed->status.files_reason = failed->status.network_reason =
            fmt::format("the set-up failed: {}", e.what());
        built = failed;
    }
    std::vector<std::function<void(const Status&)>> tell;
    {
        std::lock_guard lock(state_mutex());
        current() = built;
        r.installed = number;
        for (auto it = r.told.begin(); it != r.told.end();)
            if (it->first <= number) {
                tell.push_back(std::move(it->second));
                it = r.told.erase(it);
            } else {
                ++it;
            }
    }
    r.ready.notify_all();
    for (auto& t : tell)
        t(built->status);
}

std::uint64_t ask(const Policy& policy, bool fresh)
{
    Requests& r = requests();
    std::lock_guard lock(state_mutex());
    r.latest = policy;
    r.fresh = r.fresh || fresh;
    return ++r.asked;
}

void build_on_a_thread()
{
    try {
        std::thread([] { build_latest(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: built here, or every spawn would wait for good.
        build_latest();
    }
}

std::shared_ptr<const Active> ready_active()
{
    Requests& r = requests();
    std::unique_lock lock(state_mutex());
    r.ready.wait(lock, [&] { return r.installed >= r.asked; });
    return current();
}

}  // namespace

Status configure(const Policy& policy)
{
    ask(policy, true);
    build_latest();
    return ready_active()->status;
}

void configure_later(const Policy& policy, std::function<void(const Status&)> done)
{
    std::uint64_t number = ask(policy, true);
    if (done) {
        std::lock_guard lock(state_mutex());
        requests().told.emplace_back(number, std::move(done));
    }
    build_on_a_thread();
}

void close_ports(const std::vector<std::uint16_t>& ports)
{
    Requests& r = requests();
    {
        std::lock_guard lock(state_mutex());
        if (!r.latest)
            return;
        Policy& p = *r.latest;
        bool added = false;
        for (auto port : ports)
            if (port != 0 && !p.port_range.contains(port) &&
                std::find(p.ports.begin(), p.ports.end(), port) == p.ports.end()) {
                p.ports.push_back(port);
                added = true;
            }
        if (!added)
            return;
        ++r.asked;
    }
    build_on_a_thread();
}

namespace detail {

void refuse_user_namespaces_for_tests(bool refuse) { refuse_userns().store(refuse); }

}  // namespace detail

bool in_model_namespace(pid_t pid)
{
    std::shared_ptr<const Active> active = ready_active();
    if (!active || active->userns_fd < 0)
        return false;
    int fd = ::open(fmt::format("/proc/{}/ns/user", pid).c_str(), O_RDONLY | O_CLOEXEC);
    // Up the namespace's parents to this process's own, whose parent is
    // out of reach (EPERM).
    for (int depth = 0; fd >= 0 && depth < 64; ++depth) {
        struct stat st {};
        bool found = ::fstat(fd, &st) == 0 && st.st_dev == active->userns_dev && st.st_ino == active->userns_ino;
        int parent = found ? -1 : ::ioctl(fd, NS_GET_PARENT);
        ::close(fd);
        if (found)
            return true;
        fd = parent;
    }
    if (fd >= 0)
        ::close(fd);
    return false;
}

Status status()
{
    std::shared_ptr<const Active> active = ready_active();
    if (!active) {
        Status s;
        s.landlock_abi = landlock_abi();
        s.reason = "not set up";
        return s;
    }
    Status s = active->status;
    if (active->kept)
        for (const auto& k : active->kept()) {
            std::error_code ec;
            fs::path c = fs::canonical(k, ec);
            if (ec)
                continue;
            for (const auto& h : active->hidden)
                if (within(h, c) && c != h) {
                    s.kept.push_back(c.string());
                    break;
                }
        }
    std::sort(s.kept.begin(), s.kept.end());
    return s;
}

}  // namespace pelunox::platform::confine

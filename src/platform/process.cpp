#include "platform/process.hpp"

#include "platform/child_watch.hpp"
#include "platform/confine.hpp"
#include "platform/descriptors.hpp"
#include "platform/peer_process.hpp"
#include "platform/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace pelunox::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// --- UniqueFd ---

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept
{
    if (this != &o)
        reset(o.release());
    return *this;
}

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

namespace {

std::string errno_text(int err) { return std::strerror(err); }

int pidfd_open(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int pidfd_send_signal(int pidfd, int sig)
{
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

ExitStatus from_siginfo(const siginfo_t& si)
{
    ExitStatus s;
    if (si.si_code == CLD_EXITED) {
        s.code = si.si_status;
    } else {
        s.signal = si.si_status;
        s.code = 128 + si.si_status;
    }
    return s;
}

ExitStatus from_wait_status(int st)
{
    ExitStatus s;
    if (WIFEXITED(st)) {
        s.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
        s.code = 128 + s.signal;
    }
    return s;
}

// One line of /proc/<pid>/stat, the fields after the command name.
struct ProcStat {
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    // Ended, waiting to be reaped.
    bool zombie = false;
};

std::optional<ProcStat> read_stat(pid_t pid)
{
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The command name may hold blanks and parentheses: read after the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return std::nullopt;
    char state = 0;
    ProcStat s;
    if (std::sscanf(line.c_str() + close + 2, "%c %d %d %d", &state, &s.ppid, &s.pgrp, &s.session) != 4)
        return std::nullopt;
    s.zombie = state == 'Z' || state == 'X';
    return s;
}

std::map<pid_t, ProcStat> all_processes()
{
    std::map<pid_t, ProcStat> out;
    DIR* d = ::opendir("/proc");
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0)
            continue;
        if (auto s = read_stat(static_cast<pid_t>(pid)))
            out[static_cast<pid_t>(pid)] = *s;
    }
    ::closedir(d);
    return out;
}


// The processes of `procs` that descend from `root` by parent link or
// belong to its session or group (its session stays with an orphan whose
// parent link is gone), `root` left out. Only meaningful while `root` is
// unreaped: until then no other process can have its number as pid, group
// or session id.
std::set<pid_t> tree_members(pid_t root, const std::map<pid_t, ProcStat>& procs)
{
    std::set<pid_t> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& [p, s] : procs)
            if (!tree.count(p) && (tree.count(s.ppid) || s.session == root || s.pgrp == root)) {
                tree.insert(p);
                grew = true;
            }
    }
    tree.erase(root);
    return tree;
}

// Whether a process other than the leader still runs in the session.
bool session_has_members(pid_t session, const std::map<pid_t, ProcStat>& procs)
{
    return std::any_of(procs.begin(), procs.end(), [&](const auto& e) {
        return e.first != session && e.second.session == session && !e.second.zombie;
    });
}

bool set_nonblocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The program's path: unchanged when it names a folder, else the first
// executable of that name on PATH (empty when there is none).
std::string program_path(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        if (colon == std::string_view::npos)
            return {};
        rest.remove_prefix(colon + 1);
    }
}

struct Lasting {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
};

Lasting* start_lasting()
{
    auto* l = new Lasting;
    std::thread([l] {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(l->m);
                l->cv.wait(lock, [&] { return !l->jobs.empty(); });
                next = std::move(l->jobs.front());
                l->jobs.pop_front();
            }
            next();
        }
    }).detach();
    return l;
}

// Runs the job on one thread that is never ended: a child's parent-death
// signal fires when the thread that forked it ends, so children that must
// end with this process, and only then, are forked there. Its state is
// never destroyed, so a job can still be posted while the process exits.
void on_lasting_thread(std::function<void()> job)
{
    // A process forked from this one (without exec) has none of its
    // threads: it starts a lasting thread of its own.
    static std::mutex& made_m = *new std::mutex;
    static Lasting* made = nullptr;
    static pid_t made_in = 0;
    Lasting* lasting = nullptr;
    {
        std::lock_guard lock(made_m);
        if (!made || made_in != ::getpid()) {
            made = start_lasting();
            made_in = ::getpid();
        }
        lasting = made;
    }
    {
        std::lock_guard lock(lasting->m);
        lasting->jobs.push_back(std::move(job));
    }
    lasting->cv.notify_one();
}

// fork and exec with what posix_spawn does in Process::spawn (a session of
// its own, default signals, the standard streams wired, nothing else open)
// plus, when `tie`, the parent-death signal (then call it on the lasting
// thread), with a plan, the confinement, and the user's file mode mask when
// this process keeps a private one. Between fork and exec the child
// only makes system calls. The child's pid, or the
// errno of what failed.
struct Forked {
    pid_t pid = -1;
    int err = 0;
};

Forked fork_child(const SpawnOptions& o, const std::string& path, char* const* argv, char* const* envp, int in_fd,
                  int out_fd, int err_fd, bool tie, confine::detail::ChildPlan* plan)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return {-1, errno};
    const pid_t parent = ::getpid();
    const char* cwd = o.cwd ? o.cwd->c_str() : nullptr;
    const char* out_file = o.output_file.c_str();
    const int user_mask = user_umask();
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return {-1, err};
    }
    if (pid == 0) {
        auto die = [&](int err) {
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        };
        ::setsid();
        if (tie) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
                die(errno);
            // The parent ended before the signal was armed.
            if (::getppid() != parent)
                ::_exit(127);
        }
        // Before the working directory is entered: inside the namespaces it
        // is the one bound back in place, never the hidden original.
        if (plan)
            if (int err = confine::detail::apply_in_child(*plan))
                die(err);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        auto wire = [&](Stdio mode, int target, int pipe_end, int null_flags) {
            int fd = -1;
            if (mode == Stdio::Inherit)
                return;
            if (mode == Stdio::Null)
                fd = ::open("/dev/null", null_flags | O_CLOEXEC);
            else if (mode == Stdio::Pipe)
                fd = pipe_end;
            else
                fd = ::open(out_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ::dup2(fd, target) < 0)
                die(errno);
        };
        if (o.stdin_fd >= 0) {
            if (::dup2(o.stdin_fd, 0) < 0)
                die(errno);
        } else {
            wire(o.stdin_mode, 0, in_fd, O_RDONLY);
        }
        wire(o.stdout_mode, 1, out_fd, O_WRONLY);
        wire(o.stderr_mode, 2, err_fd, O_WRONLY);
        if (cwd && ::chdir(cwd) != 0)
            die(errno);
        // The program makes its files with the user's usual mask, not the
        // manager's own (which keeps the manager's files private); the
        // output file above was made under the manager's.
        if (user_mask >= 0)
            ::umask(static_cast<mode_t>(user_mask));
        // Everything past the standard streams closes, the report pipe at
        // the exec (it is close-on-exec).
        close_past_streams_but(report[1]);
        ::execve(path.c_str(), argv, envp);
        die(errno);
    }
    ::close(report[1]);
    // The child's gate is taken over before its exec, which waits for it.
    if (plan)
        confine::detail::after_fork(*plan, pid);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return {-1, err};
    }
    return {pid, 0};
}

}  // namespace

ssize_t write_no_sigpipe(int fd, const char* data, size_t n)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t r = ::write(fd, data, n);
    int err = errno;
    if (r < 0 && err == EPIPE) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return r;
}

// --- The environment of the model's processes ---

namespace {

std::mutex& model_names_mutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

std::function<std::vector<std::string>()>& model_names()
{
    static auto& f = *new std::function<std::vector<std::string>()>;
    return f;
}

std::vector<std::string> model_environment_extra()
{
    std::function<std::vector<std::string>()> names;
    {
        std::lock_guard lock(model_names_mutex());
        names = model_names();
    }
    return names ? names() : std::vector<std::string>{};
}

}  // namespace

bool model_environment_passes(std::string_view name)
{
    // What a shell, a compiler and a package manager need to work: where
    // programs are, whose the session is, the language and the terminal,
    // the temporary folder, the way out through the user's proxy (with
    // the certificates it signs with) and where the build caches lie.
    static constexpr std::string_view kSession[] = {"PATH", "HOME", "USER", "LOGNAME", "SHELL",
                                                    "LANG", "TERM", "TZ",   "TMPDIR"};
    static constexpr std::string_view kProxy[] = {
        "http_proxy",         "https_proxy",    "ftp_proxy",           "all_proxy", "no_proxy",      "HTTP_PROXY",
        "HTTPS_PROXY",        "FTP_PROXY",      "ALL_PROXY",           "NO_PROXY",  "SSL_CERT_FILE", "SSL_CERT_DIR",
        "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "NODE_EXTRA_CA_CERTS", "PIP_CERT",  "GIT_SSL_CAINFO"};
    static constexpr std::string_view kCaches[] = {
        "XDG_CACHE_HOME", "CCACHE_DIR",       "GOPATH",           "GOCACHE",          "GOMODCACHE",
        "GOPROXY",        "CARGO_HOME",       "RUSTUP_HOME",      "PYENV_ROOT",       "PNPM_HOME",
        "PIP_CACHE_DIR",  "GRADLE_USER_HOME", "npm_config_cache", "NPM_CONFIG_CACHE", "YARN_CACHE_FOLDER"};
    if (name.starts_with("LC_") && name.size() > 3)
        return true;
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), name) != std::end(list); };
    return in(kSession) || in(kProxy) || in(kCaches);
}

void set_model_environment_names(std::function<std::vector<std::string>()> names)
{
    std::lock_guard lock(model_names_mutex());
    model_names() = std::move(names);
}

// --- Process ---

Result<Process> Process::spawn(const SpawnOptions& o)
{
    if (o.program.empty())
        return fail("cannot start a process: no program named");
    if (o.cwd) {
        std::error_code ec;
        if (!fs::is_directory(*o.cwd, ec))
            return fail(fmt::format("cannot start {}: working directory {} does not exist", o.program,
                                    o.cwd->string()));
    }

    UniqueFd in_r, in_w, out_r, out_w, err_r, err_w;
    auto make_pipe = [](UniqueFd& r, UniqueFd& w) -> bool {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        r.reset(fds[0]);
        w.reset(fds[1]);
        return true;
    };
    if ((o.stdin_mode == Stdio::Pipe && !make_pipe(in_r, in_w)) ||
        (o.stdout_mode == Stdio::Pipe && !make_pipe(out_r, out_w)) ||
        (o.stderr_mode == Stdio::Pipe && !make_pipe(err_r, err_w)))
        return fail(fmt::format("cannot start {}: cannot create a pipe: {}", o.program, errno_text(errno)));

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto wire = [&](Stdio mode, int target, const UniqueFd& child_end, int null_flags) {
        if (mode == Stdio::Null)
            posix_spawn_file_actions_addopen(&fa, target, "/dev/null", null_flags, 0);
        else if (mode == Stdio::Pipe)
            posix_spawn_file_actions_adddup2(&fa, child_end.get(), target);
        else if (mode == Stdio::Append)
            posix_spawn_file_actions_addopen(&fa, target, o.output_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    };
    if (o.stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, o.stdin_fd, 0);
    else
        wire(o.stdin_mode, 0, in_r, O_RDONLY);
    wire(o.stdout_mode, 1, out_w, O_WRONLY);
    wire(o.stderr_mode, 2, err_w, O_WRONLY);
    if (o.cwd)
        posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::shared_ptr<confine::detail::ChildPlan> plan;
    if (o.confined) {
        // The program as the child will find it.
        fs::path own = program_path(o.program);
        if (!own.empty() && own.is_relative() && o.cwd)
            own = *o.cwd / own;
        plan = confine::detail::prepare(o.cwd, o.judged_command, o.model_session,
                                        own.empty() ? std::nullopt : std::optional<fs::path>(own));
    }

    static constexpr std::string_view kDesktopVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                                                             "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY"};
    // A process of the model's gets an environment built from nothing: the
    // names of the allow list, and its own temporary folder.
    const bool from_nothing = o.confined || o.model_environment;
    std::vector<std::string> extra;
    if (from_nothing)
        extra = model_environment_extra();
    std::optional<std::string> own_temp;
    if (plan)
        if (std::string t = confine::detail::temp_folder(*plan); !t.empty())
            own_temp = std::move(t);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        std::string_view name = kv.substr(0, kv.find('='));
        bool drop = std::find(o.env_remove.begin(), o.env_remove.end(), name) != o.env_remove.end();
        if (from_nothing && !model_environment_passes(name) &&
            std::find(extra.begin(), extra.end(), name) == extra.end())
            drop = true;
        // Nor the doors of the user's desktop session (its bus, its
        // display), whatever the names added.
        if (o.confined && std::find(std::begin(kDesktopVariables), std::end(kDesktopVariables), name) !=
                              std::end(kDesktopVariables))
            drop = true;
        if (own_temp && name == "TMPDIR")
            drop = true;
        for (const auto& [k, v] : o.env_set)
            if (k == name)
                drop = true;
        if (!drop)
            env.emplace_back(kv);
    }
    if (from_nothing && !std::getenv("PATH"))
        env.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    if (own_temp &&
        std::none_of(o.env_set.begin(), o.env_set.end(), [](const auto& kv) { return kv.first == "TMPDIR"; }))
        env.push_back("TMPDIR=" + *own_temp);
    for (const auto& [k, v] : o.env_set)
        env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args;
    args.push_back(o.program);
    args.insert(args.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    // posix_spawn cannot set the child's mask: when this process keeps its
    // own files private, the child is forked to be given the user's.
    if (o.end_with_parent || plan || user_umask() >= 0) {
        std::string path = program_path(o.program);
        if (path.empty()) {
            rc = ENOENT;
        } else if (o.end_with_parent) {
            std::promise<Forked> forked;
            on_lasting_thread([&] {
                forked.set_value(fork_child(o, path, argv.data(), envp.data(), in_r.get(), out_w.get(), err_w.get(),
                                            true, plan.get()));
            });
            Forked f = forked.get_future().get();
            pid = f.pid;
            rc = f.err;
        } else {
            Forked f = fork_child(o, path, argv.data(), envp.data(), in_r.get(), out_w.get(), err_w.get(), false,
                                  plan.get());
            pid = f.pid;
            rc = f.err;
        }
    } else {
        rc = o.program.find('/') != std::string::npos
                 ? ::posix_spawn(&pid, o.program.c_str(), &fa, &attr, argv.data(), envp.data())
                 : ::posix_spawnp(&pid, o.program.c_str(), &fa, &attr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    in_r.reset();
    out_w.reset();
    err_w.reset();
    if (rc != 0)
        return fail(fmt::format("cannot start {}: {}", o.program, errno_text(rc)));

    // Held until it is reaped: ended with the others on an orderly exit,
    // and with its group by the watchdog however this process ends.
    detail::child_started(pid);
    if (o.confined)
        detail::note_model_child(pid);
    Process p;
    p.pid_ = pid;
    p.stdin_ = std::move(in_w);
    p.stdout_ = std::move(out_r);
    p.stderr_ = std::move(err_r);
    p.exit_fd_.reset(pidfd_open(pid));
    return p;
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      exit_fd_(std::move(other.exit_fd_)),
      shared_(std::move(other.shared_)),
      watch_id_(std::exchange(other.watch_id_, 0))
{
}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        release_resources();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = other.reaped_;
        status_ = other.status_;
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        exit_fd_ = std::move(other.exit_fd_);
        shared_ = std::move(other.shared_);
        watch_id_ = std::exchange(other.watch_id_, 0);
    }
    return *this;
}

Process::~Process() { release_resources(); }

void Process::release_resources()
{
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    if (watch_id_) {
        // From here on the watcher leaves the child alone.
        detail::forget_child(std::exchange(watch_id_, 0));
    }
    catch_up();
    shared_.reset();
    if (pid_ > 0 && !reaped_) {
        kill_tree();
        auto st = wait_exit(milliseconds(5000));
        if (st && *st) {
            (void)reap();
        } else {
            // A child that does not die even from SIGKILL (stuck in the
            // kernel): reap it in the background rather than block here.
            pid_t pid = pid_;
            detail::child_reaping(pid);
            std::thread([pid] {
                int status;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
    exit_fd_.reset();
    pid_ = -1;
}

Result<void> Process::write_stdin(std::string_view data)
{
    if (!stdin_)
        return fail("the child's standard input is not a pipe");
    while (!data.empty()) {
        ssize_t n = write_no_sigpipe(stdin_.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{stdin_.get(), POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return fail(fmt::format("cannot write to the child's input: {}", errno_text(errno)));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
}

Result<std::optional<ExitStatus>> Process::exit_status()
{
    std::unique_lock<std::mutex> lock;
    if (shared_)
        lock = std::unique_lock(shared_->m);
    if (shared_ && shared_->reaped && !reaped_) {
        reaped_ = true;
        status_ = shared_->status;
    }
    if (status_)
        return status_;
    if (pid_ <= 0)
        return fail("no child process");
    siginfo_t si{};
    while (true) {
        int r = ::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0)
            break;
        if (errno == EINTR)
            continue;
        return fail(fmt::format("cannot wait for process {}: {}", pid_, errno_text(errno)));
    }
    if (si.si_pid == 0)
        return std::optional<ExitStatus>{};
    status_ = from_siginfo(si);
    return status_;
}

Result<std::optional<ExitStatus>> Process::wait_exit(std::optional<milliseconds> limit)
{
    auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
    while (true) {
        auto st = TRY(exit_status());
        if (st)
            return st;
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return std::optional<ExitStatus>{};
            wait_ms = static_cast<int>(std::min<long long>(left, 1000));
        }
        if (exit_fd_) {
            pollfd p{exit_fd_.get(), POLLIN, 0};
            ::poll(&p, 1, wait_ms);
        } else {
            ::usleep(static_cast<useconds_t>(wait_ms < 0 ? 10000 : std::min(wait_ms, 10) * 1000));
        }
    }
}

void Process::terminate_group()
{
    std::unique_lock<std::mutex> lock;
    if (shared_)
        lock = std::unique_lock(shared_->m);
    if (pid_ > 0 && !reaped_ && !(shared_ && shared_->reaped))
        ::kill(-pid_, SIGTERM);
}

void Process::terminate_tree()
{
    std::unique_lock<std::mutex> lock;
    if (shared_)
        lock = std::unique_lock(shared_->m);
    if (pid_ <= 0 || reaped_ || (shared_ && shared_->reaped))
        return;
    detail::terminate_process_tree(pid_);
}

void Process::kill_tree()
{
    std::unique_lock<std::mutex> lock;
    if (shared_)
        lock = std::unique_lock(shared_->m);
    if (pid_ <= 0 || reaped_ || (shared_ && shared_->reaped))
        return;
    detail::kill_process_tree(pid_);
}

namespace {

// Freezes the child's tree and holds each process of it: the group is
// stopped first so that nothing in it starts new processes (or leaves for a
// session of its own) while the tree is looked up; the child is unreaped,
// so the group id is ours. Descendants by parent link, and members of the
// child's session that left its group, are each held by a pidfd, checked
// again after opening, so that a pid freed meanwhile is never signalled.
std::map<pid_t, UniqueFd> freeze_tree(pid_t root)
{
    ::kill(-root, SIGSTOP);
    std::map<pid_t, UniqueFd> held;
    for (int round = 0; round < 4; ++round) {
        auto procs = all_processes();
        size_t before = held.size();
        for (pid_t p : tree_members(root, procs)) {
            if (held.count(p))
                continue;
            UniqueFd fd(pidfd_open(p));
            if (!fd)
                continue;
            auto again = read_stat(p);
            const auto& seen = procs[p];
            if (!again || again->ppid != seen.ppid || again->session != seen.session)
                continue;
            pidfd_send_signal(fd.get(), SIGSTOP);
            held.emplace(p, std::move(fd));
        }
        if (held.size() == before && round > 0)
            break;
    }
    return held;
}

// `sig` to the frozen tree: the group, the child, and each held process.
void signal_frozen(pid_t root, const std::map<pid_t, UniqueFd>& held, int sig)
{
    ::kill(-root, sig);
    ::kill(root, sig);
    for (auto& [p, fd] : held)
        pidfd_send_signal(fd.get(), sig);
}

}  // namespace

void detail::kill_process_tree(pid_t root) { signal_frozen(root, freeze_tree(root), SIGKILL); }

void detail::terminate_process_tree(pid_t root)
{
    // A stopped process takes SIGTERM once it is let go on again.
    auto held = freeze_tree(root);
    signal_frozen(root, held, SIGTERM);
    signal_frozen(root, held, SIGCONT);
}

Result<ExitStatus> Process::reap()
{
    catch_up();
    if (reaped_ && status_)
        return *status_;
    if (pid_ <= 0)
        return fail("no child process");
    std::unique_lock<std::mutex> lock;
    if (shared_) {
        // Waits without the lock, which the watcher needs for every child.
        TRY(wait_exit(std::nullopt));
        lock = std::unique_lock(shared_->m);
        if (shared_->reaped) {
            reaped_ = true;
            status_ = shared_->status;
            return *status_;
        }
    }
    // Reaped only once it has exited: until then it stays among the
    // children that end with this process.
    if (!shared_)
        TRY(wait_exit(std::nullopt));
    detail::child_reaping(pid_);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
        if (errno == EINTR)
            continue;
        return fail(fmt::format("cannot reap process {}: {}", pid_, errno_text(errno)));
    }
    if (!status_)
        status_ = from_wait_status(st);
    reaped_ = true;
    if (shared_) {
        shared_->reaped = true;
        shared_->status = status_;
    }
    exit_fd_.reset();
    return *status_;
}

// --- captured output ---

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct Sink {
    CapturedStream& s;
    size_t keep_head, keep_tail;

    void append(const char* data, size_t n)
    {
        if (s.tail.empty() && s.cut_bytes == 0 && s.head.size() < keep_head) {
            size_t take = std::min(n, keep_head - s.head.size());
            s.head.append(data, take);
            data += take;
            n -= take;
        }
        if (n == 0)
            return;
        s.tail.append(data, n);
        // Trim in large steps so that a long stream costs linear time.
        if (s.tail.size() > keep_tail + std::max<size_t>(keep_tail, 64 * 1024))
            trim();
    }
    void trim()
    {
        if (s.tail.size() > keep_tail) {
            size_t drop = s.tail.size() - keep_tail;
            s.tail.erase(0, drop);
            s.cut_bytes += drop;
        }
    }
};

}  // namespace

std::string CapturedStream::text() const
{
    if (cut_bytes == 0)
        return head + tail;
    std::string_view h = head, t = tail;
    uint64_t cut = cut_bytes;
    // Do not split a character at either edge of the cut.
    size_t back = 0;
    while (back < h.size() && back < 4 && is_continuation(h[h.size() - 1 - back]))
        ++back;
    if (back < h.size() && back < 4) {
        auto lead = static_cast<unsigned char>(h[h.size() - 1 - back]);
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1) {
            cut += back + 1;
            h.remove_suffix(back + 1);
        }
    }
    while (!t.empty() && is_continuation(t.front())) {
        t.remove_prefix(1);
        ++cut;
    }
    std::string out;
    out.reserve(h.size() + t.size() + 64);
    out.append(h);
    out += fmt::format("\n[... {} bytes of output cut ...]\n", cut);
    out.append(t);
    return out;
}

namespace {

// The pipes of a captured child: its standard output and error read into
// their sinks, what is left of its input written, all without blocking.
class CapturePipes {
public:
    CapturePipes(Process& p, CaptureResult& result, const CaptureOptions& capture)
        : p_(p),
          sinks_{{result.out, capture.keep_head, capture.keep_tail},
                 {result.err, capture.keep_head, capture.keep_tail}},
          fds_{p.take_stdout(), p.take_stderr()},
          in_(p.take_stdin()),
          pending_(capture.stdin_data),
          buf_(64 * 1024)
    {
        for (auto& fd : fds_)
            if (fd)
                set_nonblocking(fd.get());
        if (in_) {
            if (pending_.empty())
                in_.reset();
            else
                set_nonblocking(in_.get());
        }
    }

    // Reads what is there without blocking; a bounded amount per call so
    // that a child writing without pause cannot hold up the polling.
    void read_some(int i)
    {
        for (int chunk = 0; chunk < 16 && fds_[i]; ++chunk) {
            ssize_t n = ::read(fds_[i].get(), buf_.data(), buf_.size());
            if (n > 0) {
                sinks_[i].append(buf_.data(), static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            fds_[i].reset();  // end of stream, or a read error: stop reading
        }
    }

    void write_some()
    {
        while (in_ && !pending_.empty()) {
            ssize_t n = write_no_sigpipe(in_.get(), pending_.data(), pending_.size());
            if (n > 0) {
                pending_.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            pending_ = {};
        }
        if (in_ && pending_.empty())
            in_.reset();
    }

    // One poll over the pipes (and the exit descriptor) for at most `ms`.
    void pump(int ms)
    {
        pollfd pfd[4];
        int idx[4];
        nfds_t n = output_polls(pfd, idx);
        if (in_) {
            pfd[n] = {in_.get(), POLLOUT, 0};
            idx[n++] = 2;
        }
        if (p_.exit_fd() >= 0) {
            pfd[n] = {p_.exit_fd(), POLLIN, 0};
            idx[n++] = 3;
        }
        if (n == 0) {
            std::this_thread::sleep_for(milliseconds(ms));
            return;
        }
        if (::poll(pfd, n, ms) <= 0)
            return;
        for (nfds_t k = 0; k < n; ++k) {
            if (!pfd[k].revents)
                continue;
            if (idx[k] < 2)
                read_some(idx[k]);
            else if (idx[k] == 2)
                write_some();
        }
    }

    // Reads until both pipes closed or `until` passed.
    void drain_until(Clock::time_point until)
    {
        while ((fds_[0] || fds_[1])) {
            auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd pfd[2];
            int idx[2];
            const nfds_t n = output_polls(pfd, idx);
            if (::poll(pfd, n, static_cast<int>(std::min<long long>(left, 20))) > 0)
                for (nfds_t k = 0; k < n; ++k)
                    if (pfd[k].revents)
                        read_some(idx[k]);
        }
    }

    bool open() const { return fds_[0] || fds_[1]; }
    void close_input() { in_.reset(); }
    void finish()
    {
        fds_[0].reset();
        fds_[1].reset();
        sinks_[0].trim();
        sinks_[1].trim();
    }

private:
    // The output pipes still open as poll entries, each one's stream (0 or
    // 1) in `idx`; how many.
    nfds_t output_polls(pollfd* pfd, int* idx) const
    {
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i)
            if (fds_[i]) {
                pfd[n] = {fds_[i].get(), POLLIN, 0};
                idx[n++] = i;
            }
        return n;
    }

    Process& p_;
    Sink sinks_[2];
    UniqueFd fds_[2];
    UniqueFd in_;
    std::string_view pending_;
    std::vector<char> buf_;
};

}  // namespace

Result<CaptureResult> run_captured(const SpawnOptions& options, const CaptureOptions& capture)
{
    constexpr std::string_view kEnding = "the program is shutting down";
    if (capture.trees && capture.trees->ending())
        return fail(fmt::format("{} was not started: {}", options.program, kEnding));
    Process p = TRY(Process::spawn(options));
    // Declared after the child, so that on every way out the registry lets
    // it go before the child's own destructor kills and reaps it.
    struct Held {
        std::shared_ptr<ChildTrees> trees;
        Process& child;
        ChildTrees::Ticket ticket = 0;
        void let_go()
        {
            if (ticket)
                trees->release(std::exchange(ticket, 0), child);
        }
        ~Held() { let_go(); }
    } held{nullptr, p};
    if (capture.trees) {
        held.trees = capture.trees;
        held.ticket = capture.trees->hold(p);
        if (!held.ticket)
            return fail(fmt::format("{} was stopped: {}", options.program, kEnding));
    }
    CaptureResult result;
    CapturePipes pipes(p, result, capture);
    pipes.write_some();
    auto deadline = capture.timeout ? std::optional(Clock::now() + *capture.timeout) : std::nullopt;
    constexpr auto kKillWait = milliseconds(5000);
    auto stop_child = [&] {
        if (capture.term_grace) {
            p.terminate_group();
            (void)p.wait_exit(*capture.term_grace);
        }
        // Also after a clean end on SIGTERM: what is left of the group goes
        // (the child is unreaped, so its group id is still ours).
        p.kill_tree();
        (void)p.wait_exit(kKillWait);
    };
    while (true) {
        auto st = TRY(p.exit_status());
        if (st) {
            result.status = *st;
            break;
        }
        if (capture.cancelled && capture.cancelled()) {
            result.cancelled = true;
            stop_child();
            break;
        }
        auto now = Clock::now();
        if (deadline && now >= *deadline) {
            result.timed_out = true;
            stop_child();
            break;
        }
        auto wait = capture.poll_interval;
        if (deadline)
            wait = std::min(wait, std::chrono::duration_cast<milliseconds>(*deadline - now) + milliseconds(1));
        pipes.pump(static_cast<int>(std::max<long long>(wait.count(), 0)));
    }
    pipes.close_input();

    // Drain: the pipes close when the last writer is gone; a background
    // descendant may keep them open, so wait only so long, then kill the tree
    // again (the child is still unreaped) and stop reading.
    pipes.drain_until(Clock::now() + capture.drain_grace);
    if (pipes.open()) {
        p.kill_tree();
        pipes.drain_until(Clock::now() + milliseconds(200));
    }
    pipes.finish();

    if (held.ticket) {
        held.let_go();
    } else {
        auto exited = p.wait_exit(milliseconds(0));
        if (exited && *exited)
            (void)p.reap();
    }
    return result;
}

// --- the trees of a program's tools ---

ChildTrees::Ticket ChildTrees::hold(Process& child)
{
    std::lock_guard lock(m_);
    if (ending_ || child.pid() <= 0)
        return 0;
    prune_locked();
    Ticket t = next_++;
    held_.emplace(t, &child);
    return t;
}

void ChildTrees::release(Ticket ticket, Process& child)
{
    {
        std::lock_guard lock(m_);
        if (held_.erase(ticket) == 0)
            return;
        prune_locked();
        auto exited = child.exit_status();
        // One that has not ended is killed and reaped by its owner.
        if (exited && *exited) {
            // The leader is unreaped: whatever runs in its session is this
            // run's.
            if (session_has_members(child.pid(), all_processes())) {
                if (ending_)
                    child.kill_tree();  // too late to be kept: end_all may be past it
                else
                    kept_.push_back(std::move(child));
            }
            if (child.pid() > 0)
                (void)child.reap();
        }
    }
    released_.notify_all();
}

void ChildTrees::prune_locked()
{
    if (kept_.empty())
        return;
    auto procs = all_processes();
    // The destructor reaps the leader (what is left of its tree is killed
    // first: nothing, or a member that started just now).
    std::erase_if(kept_, [&](Process& leader) { return !session_has_members(leader.pid(), procs); });
}

size_t ChildTrees::running()
{
    std::lock_guard lock(m_);
    prune_locked();
    return held_.size() + kept_.size();
}

bool ChildTrees::ending() const
{
    std::lock_guard lock(m_);
    return ending_;
}

ChildTrees::~ChildTrees() = default;

void ChildTrees::end_all(milliseconds grace, milliseconds limit)
{
    std::unique_lock lock(m_);
    ending_ = true;
    prune_locked();
    for (auto& [t, child] : held_)
        child->terminate_tree();
    for (auto& leader : kept_)
        leader.terminate_tree();
    // The owners let their children go as these end; kept sessions are
    // looked at again every few tens of milliseconds.
    auto settled = [&] {
        prune_locked();
        return held_.empty() && kept_.empty();
    };
    for (auto until = Clock::now() + grace; !settled() && Clock::now() < until;)
        released_.wait_for(lock, std::min<Clock::duration>(milliseconds(50), until - Clock::now()));
    for (auto& [t, child] : held_)
        child->kill_tree();
    // Each leader's destructor kills what is left of its tree and reaps it.
    kept_.clear();
    released_.wait_for(lock, limit, [&] { return held_.empty(); });
}

// --- the shell ---

std::string shell_path()
{
    if (const char* v = std::getenv("PELUNOX_SHELL")) {
        std::string_view s(v);
        if (s.find_first_not_of(" \t\r\n") != std::string_view::npos)
            return std::string(s);
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (true) {
            size_t colon = rest.find(':');
            std::string_view dir = rest.substr(0, colon);
            if (!dir.empty()) {
                fs::path candidate = fs::path(dir) / "bash";
                if (::access(candidate.c_str(), X_OK) == 0)
                    return candidate.string();
            }
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    return "/bin/sh";
}

std::vector<std::string> shell_args(std::string_view command_line)
{
    std::string stem = fs::path(shell_path()).stem().string();
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (stem.empty())
        stem = "sh";
    if (stem == "powershell" || stem == "pwsh")
        return {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", std::string(command_line)};
    if (stem == "cmd")
        return {"/D", "/E:ON", "/V:OFF", "/C", std::string(command_line)};
    return {"-c", std::string(command_line)};
}

}  // namespace pelunox::platform

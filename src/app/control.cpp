/*
 * Finds, starts and stops the background manager by combining two signals: an answer to a probe on
 * the port, and the flock on the lock file. ensure_manager attaches when a current manager already
 * covers the host, otherwise runs stop_manager where needed, starts a detached process and polls
 * until it answers. stop_manager escalates from shutdown requests to kill_lock_owner, which trusts
 * the pid in the lock file only after checking it. State between the processes travels through the
 * lock file, the environment and the log, and each wait blocks by sleeping between polls.
 */
#include "app/control.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/lock.hpp"
#include "app/probe.hpp"
#include "core/error.hpp"
#include "core/log_file.hpp"
#include "models/data_dir.hpp"
#include "platform/apart.hpp"
#include "platform/private_files.hpp"
#include "platform/proc.hpp"

extern char** environ;

namespace pelunox::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The manager is still there: it answers, or a live process holds its lock.
bool still_running(std::string_view host, std::uint16_t port)
{
    // The lock half matters during shutdown: a manager that no longer answers but has not exited
    // still holds its flock, so it is not taken for gone.
    return is_manager_up_on(host, port) || lock_held_by_other();
}

// Kills the lock's owner when it can be identified as one.
bool kill_lock_owner(const StopTimings& t)
{
    // Without a readable pid there is nothing to identify, so the answer is false and no process
    // is touched.
    auto lock = read_lock();
    if (!lock || !lock->pid)
        return false;
    auto pid = static_cast<pid_t>(*lock->pid);
    // The recorded owner is dead, so nothing needs killing. The lock may still be held through a
    // descriptor another process inherited, hence the second look before reporting success.
    if (!platform::pid_running(pid)) {
        remove_stale_lock();
        return !lock_held_by_other();
    }
    // A pid alone is not enough: it may have been reused since the lock
    // was written.
    auto started = platform::process_start_time(pid);
    // Start times are compared in whole seconds with one second of slack: for a lock written at
    // 100, a process started at 101 is accepted, while one started at 102 must be a later user of
    // the pid and is refused. A missing time on either side also refuses.
    auto written = lock->started_at ? parse_rfc3339(*lock->started_at) : std::nullopt;
    if (!platform::runs_same_executable(pid) || !started || !written || *started > *written + 1)
        return false;
    platform::kill_tree(pid, t.kill_grace);
    // The pid can outlast the kill call for a moment, so it is polled for up to five seconds; the
    // lock file is removed only once the pid is gone.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (platform::pid_running(pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (platform::pid_running(pid))
        return false;
    remove_stale_lock();
    return true;
}

}  // namespace

bool stop_manager(std::uint16_t port, const StopTimings& t)
{
    // The request goes to the address the manager recorded in its lock, which may not be loopback.
    // This must be read before the file is removed.
    auto host = probe_host(locked_hostname().value_or("127.0.0.1"));
    post_shutdown_on(host, port);
    auto start = Clock::now();
    // With the default timings this checks at most 38 times, at 0, 400 and so on up to 14,800 ms,
    // fewer when the probes themselves take time.
    while (Clock::now() - start < t.first_wait) {
        if (!still_running(host, port)) {
            remove_stale_lock();
            return true;
        }
        std::this_thread::sleep_for(t.poll);
    }
    // A second request is worth sending only to a manager that still answers. One that is silent
    // but holds the lock goes straight to the kill below. The host is read again because the lock
    // file may have changed during the first wait.
    if (is_manager_up(port)) {
        post_shutdown_on(probe_host(locked_hostname().value_or("127.0.0.1")), port);
        auto second = Clock::now();
        while (Clock::now() - second < t.second_wait) {
            if (!is_manager_up(port) && !lock_held_by_other()) {
                remove_stale_lock();
                return true;
            }
            std::this_thread::sleep_for(t.poll);
        }
    }
    return kill_lock_owner(t);
}

namespace {

// Starts `exe manager --port P --hostname H` in a session of its own, with
// standard input empty and both outputs appended to the log. The child is
// not waited for.
Result<void> spawn_detached(const std::string& exe, std::uint16_t port, std::string_view host,
                            std::string_view surface)
{
    auto data = models::resolve_data_dir();
    platform::make_private_dir(data);
    auto log_path = data / "manager.log";
    // Rotation comes before the open: a descriptor opened earlier would keep following the renamed
    // file, and the new manager would write into the old log.
    log::rotate_if_larger(log_path, kManagerLogBound);
    int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log < 0)
        return fail(fmt::format("{}: {}", log_path.string(), std::strerror(errno)));
    std::vector<std::string> args = {exe, "manager", "--port", std::to_string(port), "--hostname", std::string(host)};
    std::vector<std::string> env;
    // Inherited values of these two variables are dropped so that the entries added below are the
    // only ones. With an empty surface the child therefore gets no PELUNOX_SURFACE, even if this
    // process has one.
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        if (kv.starts_with("PELUNOX_SURFACE=") || kv.starts_with("PELUNOX_BACKTRACE="))
            continue;
        env.emplace_back(kv);
    }
    if (!surface.empty())
        env.push_back("PELUNOX_SURFACE=" + std::string(surface));
    env.emplace_back("PELUNOX_BACKTRACE=1");
    // A manager started by a manager gets the user's mask, not its own.
    if (int mask = platform::user_umask(); mask >= 0)
        env.push_back(fmt::format("{}={:o}", platform::kUserUmaskVariable, mask));
    auto started =
        platform::start_apart({.program = exe, .argv = args, .environment = std::move(env), .output_fd = log});
    ::close(log);
    return started;
}

}  // namespace

bool ensure_manager(std::string_view host, std::uint16_t port, std::string_view surface, const EnsureTimings& t)
{
    auto probe = probe_host(host);
    auto lock_host = locked_hostname().value_or("127.0.0.1");
    bool covered = bind_covered(lock_host, host);
    if (is_manager_up_on(probe, port)) {
        // Staleness is tested before coverage, since an older build is replaced even when its
        // address would do.
        if (manager_is_stale()) {
            log::message(
                fmt::format(
                    "PeluNox manager on :{} is an older build — restarting it so the fresh binary takes over.\n", port),
                log::Level::Warn, false);
            stop_manager(port, t.stop);
        } else if (covered) {
            return true;
        } else {
            log::message(
                fmt::format("PeluNox manager on :{} is bound to {} — restarting it so --hostname {} takes effect.\n",
                            port, lock_host, host),
                log::Level::Warn, false);
            stop_manager(port, t.stop);
        }
    } else if (!covered && locked_pid()) {
        // Nothing answers at the requested address, yet a lock names a pid bound elsewhere. That
        // manager would keep the new one from claiming the lock, so it is stopped first.
        log::message(
            fmt::format("PeluNox manager on :{} is bound to {} — restarting it so --hostname {} takes effect.\n", port,
                        lock_host, host),
            log::Level::Warn, false);
        stop_manager(port, t.stop);
    }

    std::string exe;
    // An empty PELUNOX_MANAGER counts as unset.
    if (const char* m = std::getenv("PELUNOX_MANAGER"); m && *m)
        exe = m;
    else
        exe = models::current_exe().string();
    // An unknown executable path is turned into an error so that it takes the same fallback as a
    // failed start.
    auto started = exe.empty() ? Result<void>(fail("no manager binary")) : spawn_detached(exe, port, host, surface);
    if (!started) {
        log::message(fmt::format("pelunox: could not start the background manager ({}) — embedding the backend "
                                 "in-process instead.\n",
                                 started.error().to_string()),
                     log::Level::Warn, false);
        return false;
    }
    // A successful start only means the process exists; the manager counts as ready once it
    // answers on the probe address.
    auto begin = Clock::now();
    while (Clock::now() - begin < t.ready_wait) {
        if (is_manager_up_on(probe, port)) {
            log::message(fmt::format("PeluNox manager running in the background on :{}.\n", port), log::Level::Info,
                         false);
            return true;
        }
        std::this_thread::sleep_for(t.poll);
    }
    log::message(fmt::format("pelunox: background manager did not become ready on :{} — embedding the backend "
                             "in-process instead.\n",
                             port),
                 log::Level::Warn, false);
    return false;
}

}  // namespace pelunox::app

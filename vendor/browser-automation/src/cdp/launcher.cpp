#include "browser-automation/src/cdp/launcher.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "browser-automation/src/cdp/command_line.hpp"
#include "browser-automation/src/cdp/discovery.hpp"
#include "browser-automation/src/cdp/listener_owner.hpp"
#include "browser-automation/src/cdp/port_file.hpp"
#include "core/blocking.hpp"

namespace pelunox::browser_automation::cdp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The tail of the browser's standard error, filled by a detached reader
// thread until the pipe closes.
struct StderrTail {
    std::mutex mutex;
    std::condition_variable closed_cv;
    std::string bytes;
    bool closed = false;

    // What was read so far, after waiting at most `limit` for the pipe to
    // close (a helper process of the browser may hold it open).
    std::string take(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        closed_cv.wait_for(lock, limit, [&] { return closed; });
        return bytes;
    }
};

std::shared_ptr<StderrTail> start_stderr_reader(platform::UniqueFd fd)
{
    auto tail = std::make_shared<StderrTail>();
    std::thread([tail, fd = std::move(fd)] {
        char chunk[2048];
        for (;;) {
            ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            std::lock_guard lock(tail->mutex);
            tail->bytes.append(chunk, size_t(n));
            if (tail->bytes.size() > kStderrTailBytes)
                tail->bytes.erase(0, tail->bytes.size() - kStderrTailBytes);
        }
        std::lock_guard lock(tail->mutex);
        tail->closed = true;
        tail->closed_cv.notify_all();
    }).detach();
    return tail;
}

std::string make_profile_dir()
{
    std::string tmpl = (fs::temp_directory_path() / (std::string(kTemporaryProfilePrefix) + "XXXXXX")).string();
    // mkdtemp gives a fresh directory only this user can enter; when it
    // cannot, the browser still starts with the path and reports itself.
    ::mkdtemp(tmpl.data());
    return tmpl;
}

std::string http_base(uint16_t port)
{
    return fmt::format("http://127.0.0.1:{}", port);
}

// The browsers this process started and has not ended yet, by pid (each
// leads a process group of its own, numbered as its pid).
std::mutex launched_mu;
std::set<int> launched_pids;

void remember_launched(int pid)
{
    std::lock_guard lock(launched_mu);
    launched_pids.insert(pid);
}

void forget_launched(int pid)
{
    std::lock_guard lock(launched_mu);
    launched_pids.erase(pid);
}

// Ends a failed launch's browser with its whole tree.
void end_child(platform::Process& child)
{
    forget_launched(child.pid());
    child.kill_tree();
    (void)child.wait_exit(3000ms);
    (void)child.reap();
}

}  // namespace

std::string exit_status_text(const platform::ExitStatus& status)
{
    if (status.signal != 0)
        return fmt::format("signal: {}", status.signal);
    return fmt::format("exit code: {}", status.code);
}

void end_every_launched_browser()
{
    std::lock_guard lock(launched_mu);
    for (int pid : launched_pids)
        // Only a group that still is the browser's (a pid reused by another
        // program does not lead a group of that number).
        if (::getpgid(pid) == pid)
            (void)::kill(-pid, SIGKILL);
    launched_pids.clear();
}

OwnedFolder& OwnedFolder::operator=(OwnedFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void OwnedFolder::remove()
{
    if (path_.empty())
        return;
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (!ec || !fs::exists(path_, ec))
            break;
        std::this_thread::sleep_for(50ms);
    }
    path_.clear();
}

void LaunchedChrome::kill_tree() { end(0ms); }

void LaunchedChrome::end(std::chrono::milliseconds grace)
{
    if (!child)
        return;
    if (grace > 0ms)
        (void)child->wait_exit(grace);
    platform::Process process = std::move(*child);
    child.reset();
    end_child(process);
    temporary_profile.remove();
}

tl::expected<LaunchedChrome, LaunchError> launch_chrome_blocking(const BrowserLaunchConfig& config)
{
    auto executable = find_browser_executable(config);
    if (!executable)
        return tl::unexpected(LaunchError{LaunchError::ExecutableNotFound{candidate_paths(config.browser).size()}});

    const bool temporary = !config.user_data_dir;
    const std::string user_data_dir = temporary ? make_profile_dir() : *config.user_data_dir;
    // Deleted on every way out but a launch that succeeds, which hands it
    // to the handle.
    OwnedFolder temporary_profile(temporary ? fs::path(user_data_dir) : fs::path());
    std::error_code ec;
    fs::remove(fs::path(user_data_dir) / kPortFileName, ec);

    platform::SpawnOptions options;
    options.program = executable->string();
    options.args = browser_command_line(config, user_data_dir);
    options.stdin_mode = platform::Stdio::Null;
    options.stdout_mode = platform::Stdio::Null;
    options.stderr_mode = platform::Stdio::Pipe;
    options.end_with_parent = temporary;
    auto spawned = platform::Process::spawn(options);
    if (!spawned)
        return tl::unexpected(LaunchError{LaunchError::LaunchFailed{spawned.error().message()}});
    platform::Process child = std::move(*spawned);
    auto tail = start_stderr_reader(child.take_stderr());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(config.launch_timeout_secs);

    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        auto status = child.exit_status();
        if (status && *status) {
            const std::string text = exit_status_text(**status);
            end_child(child);
            return tl::unexpected(LaunchError{LaunchError::StartupFailed{
                fmt::format("chromium exited immediately ({}){}", text, fmt_stderr_tail(tail->take(2000ms)))}});
        }
        if (auto active = read_devtools_active_port(user_data_dir)) {
            if (auto ws = resolve_loopback_debugger_url(active->port)) {
                // Reaped the moment it exits, with what it left of its tree.
                (void)child.watch_exit([](platform::ExitStatus) {});
                LaunchedChrome launched;
                launched.pid = child.pid() > 0 ? uint32_t(child.pid()) : 0;
                if (child.pid() > 0)
                    remember_launched(child.pid());
                launched.child.emplace(std::move(child));
                launched.temporary_profile = std::move(temporary_profile);
                launched.ws_url = std::move(*ws);
                launched.http_url = http_base(active->port);
                return launched;
            }
        }
        std::this_thread::sleep_for(100ms);
    }

    auto status = child.exit_status();
    const bool running = status && !*status;
    end_child(child);
    std::string stderr_bytes = tail->take(2000ms);
    if (!running)
        return tl::unexpected(
            LaunchError{LaunchError::StartupFailed{"chromium is not running and its debugging port never opened"}});
    return tl::unexpected(LaunchError{LaunchError::StartupFailed{fmt::format(
        "chromium did not open its debugging port within {}s while running \u2014 check that no enterprise policy "
        "(RemoteDebuggingAllowed) or antivirus blocks automation{}",
        config.launch_timeout_secs, fmt_stderr_tail(stderr_bytes))}});
}

boost::asio::awaitable<tl::expected<LaunchedChrome, LaunchError>> launch_chrome(BrowserLaunchConfig config)
{
    auto launch = [config = std::move(config)] { return launch_chrome_blocking(config); };
    co_return co_await run_blocking(std::move(launch));
}

std::optional<LaunchedChrome> try_attach_running(const fs::path& user_data_dir)
{
    auto active = read_devtools_active_port(user_data_dir);
    if (!active)
        return std::nullopt;
    auto ws = resolve_loopback_debugger_url(active->port);
    if (!ws) {
        // Only a port nobody listens on marks the file stale: a busy
        // browser that answered late is still there.
        if (!loopback_port_listening(active->port)) {
            std::error_code ec;
            fs::remove(user_data_dir / kPortFileName, ec);
        }
        return std::nullopt;
    }
    if (!listener_is_own_browser(active->port, user_data_dir.string()))
        return std::nullopt;
    LaunchedChrome attached;
    attached.ws_url = std::move(*ws);
    attached.http_url = http_base(active->port);
    return attached;
}

}  // namespace pelunox::browser_automation::cdp

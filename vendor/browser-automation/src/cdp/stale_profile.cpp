#include "browser-automation/src/cdp/stale_profile.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "browser-automation/src/cdp/client.hpp"
#include "browser-automation/src/cdp/discovery.hpp"
#include "browser-automation/src/cdp/event_wait.hpp"
#include "browser-automation/src/cdp/listener_owner.hpp"
#include "browser-automation/src/cdp/port_file.hpp"
#include "core/blocking.hpp"

namespace pelunox::browser_automation::cdp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A process that still runs; one that has ended but was not reaped yet
// (a zombie) holds nothing any more.
bool alive(int pid)
{
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// A Chromium-family browser: its executable is named like one.
bool chromium_family(int pid)
{
    std::error_code ec;
    const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
    if (ec)
        return false;
    return exe.find("chrom") != std::string::npos || exe.find("msedge") != std::string::npos;
}

std::string host_name()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Waits (a few seconds at most) for a process to go.
boost::asio::awaitable<bool> gone_within(int pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        co_await pause_for(50ms);
    }
    co_return true;
}

// Asks the browser on this port to close itself; true when the command
// went out (the reply is not awaited beyond 4 s).
boost::asio::awaitable<bool> ask_to_close(uint16_t port)
{
    auto resolve = [port] { return resolve_loopback_debugger_url(port); };
    auto ws_url = co_await run_blocking(std::move(resolve));
    if (!ws_url)
        co_return false;
    std::optional<double> limit = 5.0;
    auto client = co_await CdpClient::connect(std::move(*ws_url), limit);
    if (!client)
        co_return false;
    std::optional<double> close_limit = 4.0;
    auto closed = co_await (*client)->send("Browser.close", Json::object(), close_limit);
    (void)closed;  // a browser that closes may not answer before it goes
    (*client)->close();
    co_return true;
}

}  // namespace

std::optional<int> singleton_lock_pid(const fs::path& profile)
{
    std::error_code ec;
    const std::string target = fs::read_symlink(profile / "SingletonLock", ec).string();
    if (ec)
        return std::nullopt;
    const size_t dash = target.rfind('-');
    if (dash == std::string::npos || target.substr(0, dash) != host_name())
        return std::nullopt;
    const std::string digits = target.substr(dash + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
        return std::nullopt;
    return std::stoi(digits);
}

boost::asio::awaitable<bool> clear_stale_profile_lock(fs::path profile)
{
    const std::string profile_text = profile.string();
    if (auto active = read_devtools_active_port(profile); active && loopback_port_listening(active->port)) {
        const uint16_t port = active->port;
        auto owner = own_browser_listening(port, profile_text);
        if (owner) {
            const int pid = *owner;
            bool closed = co_await ask_to_close(port) && co_await gone_within(pid, 5s);
            if (!closed && chromium_family(pid)) {
                // Only our own Chromium on this very profile is ended.
                ::kill(pid, SIGTERM);
                if (!co_await gone_within(pid, 3s)) {
                    ::kill(pid, SIGKILL);
                    co_await gone_within(pid, 2s);
                }
            }
        }
    }

    // A live browser keeps its lock files; a dead one's are removed.
    auto holder = singleton_lock_pid(profile);
    if (holder && alive(*holder))
        co_return false;
    std::error_code ec;
    for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie", "lockfile"})
        fs::remove(profile / name, ec);
    if (auto active = read_devtools_active_port(profile); !active || !loopback_port_listening(active->port))
        fs::remove(profile / kPortFileName, ec);
    co_return true;
}

}  // namespace pelunox::browser_automation::cdp

#include "skills/server/supervisor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/async.hpp"
#include "core/log_file.hpp"
#include "http/client.hpp"
#include "platform/model_helpers.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "skills/endpoints.hpp"
#include "skills/server/embedded_server.hpp"
#include "skills/server/origin.hpp"
#include "skills/server/server_record.hpp"

namespace pelunox::skills::server {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The skills whose start is under way, by registry key; a second start of
// one waits for the first to finish.
struct StartsInFlight {
    std::mutex mu;
    std::set<std::string> keys;
};

StartsInFlight& in_flight()
{
    static StartsInFlight s;
    return s;
}

class StartTurn {
public:
    explicit StartTurn(std::string key) : key_(std::move(key)) {}
    StartTurn(const StartTurn&) = delete;
    StartTurn& operator=(const StartTurn&) = delete;
    ~StartTurn()
    {
        std::lock_guard guard(in_flight().mu);
        in_flight().keys.erase(key_);
    }

private:
    std::string key_;
};

asio::awaitable<std::unique_ptr<StartTurn>> take_start_turn(std::string key)
{
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        {
            std::lock_guard guard(in_flight().mu);
            if (in_flight().keys.insert(key).second)
                co_return std::make_unique<StartTurn>(key);
        }
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::use_awaitable);
    }
}

// Whether nothing listens on 127.0.0.1:port and it can be bound.
bool port_free(std::uint16_t port)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(at.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(at, ec);
    return !ec;
}

std::optional<std::uint16_t> port_of_url(const std::string& url)
{
    size_t colon = url.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    try {
        unsigned long port = std::stoul(url.substr(colon + 1));
        if (port > 65535)
            return std::nullopt;
        return static_cast<std::uint16_t>(port);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string program_for(const Skill& skill)
{
    if (skill.env == "node")
        return "node";
    std::error_code ec;
    fs::path venv = skill.venv_python();
    if (fs::is_regular_file(venv, ec))
        return venv.string();
    return "python3";
}

asio::awaitable<bool> probe_until_ready(SkillManager& manager, const std::string& name, const std::string& url,
                                        std::chrono::milliseconds wait)
{
    auto ex = co_await asio::this_coro::executor;
    http::ClientOptions options;
    options.timeout = wait;
    http::Client client(ex, std::move(options));
    asio::steady_timer pause(ex);
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline && manager.child_alive(name)) {
        http::Request probe;
        probe.url = url;
        auto answer = co_await client.fetch(std::move(probe), 1u << 20);
        if (answer && answer->status >= 200 && answer->status <= 299)
            co_return true;
        pause.expires_after(std::chrono::milliseconds(250));
        co_await pause.async_wait(asio::use_awaitable);
    }
    co_return false;
}

// The loop that watches external servers for their exit: a thread of its
// own for the life of the process, so a watch never holds up the loop of
// whoever started the server (a command that runs its loop to its end).
asio::any_io_executor exit_watch_executor()
{
    static LoopThread* watcher = new LoopThread();  // never destroyed: it watches until the process ends
    return watcher->executor();
}

// Waits for the server's exit and reaps it at once, so the skill shows as
// not running as soon as its server has died.
asio::awaitable<void> watch_exit(SkillManager manager, std::string name, pid_t pid, int exit_fd)
{
    if (exit_fd < 0)
        co_return;
    asio::posix::stream_descriptor exited(co_await asio::this_coro::executor, exit_fd);
    boost::system::error_code ec;
    co_await exited.async_wait(asio::posix::stream_descriptor::wait_read,
                               asio::redirect_error(asio::use_awaitable, ec));
    if (!ec)
        manager.reap_exited(name, pid);
}

asio::awaitable<Result<std::optional<std::string>>> start_external(SkillManager& manager, Skill skill)
{
    const std::string& name = skill.name;
    if (skill.pid && manager.child_alive(name) && skill.state.port != 0)
        co_return std::optional<std::string>(loopback_url(skill.state.port));
    // Another live process serving this folder has the skill's server
    // running already: it is used as it is.
    if (auto record = read_server_record(manager.dir(), skill.dir);
        record && owned_elsewhere(*record) && record_still_running(*record, skill.dir) && record->port != 0)
        co_return std::optional<std::string>(loopback_url(record->port));
    // A server left by a manager that ended without stopping it holds the
    // recorded port: it is stopped before this one starts, never doubled.
    if (!manager.child_alive(name) && stop_recorded_server(manager.dir(), skill.dir))
        log::info("skills", fmt::format("stopped the server '{}' an earlier manager left running", name));
    std::uint16_t port = skill.state.port;
    // A start moves to a fresh port when another program answers on the one
    // it picked (it can take it between the pick and the server's own bind).
    for (int moves = 0;; ++moves) {
        if (moves > 0 || port == 0 || !port_free(port)) {
            auto fresh = find_free_port();
            if (!fresh)
                co_return tl::unexpected(fresh.error());
            port = *fresh;
        }
        std::string script = skill.server ? skill.server->string() : std::string();
        std::string program = program_for(skill);
        fs::path log = skill.dir / "server.log";
        // Each start begins within the bound: past it the old log is
        // rotated (server.log.1, .2); while it runs, its output is copied to
        // the log, which is rotated as it reaches the bound.
        ::pelunox::log::rotate_if_larger(log, ::pelunox::log::kServiceLogBound);

        platform::SpawnOptions options;
        options.program = program;
        options.args = {script, "--port", std::to_string(port), "--dir", skill.dir.string()};
        options.cwd = skill.dir;
        options.stdin_mode = platform::Stdio::Null;
        // A skill's server is code the model may have written.
        options.confined = true;
        options.env_remove = platform::model_env_removed();
        int probe_fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        const bool logged = probe_fd >= 0;
        if (logged)
            ::close(probe_fd);
        options.stdout_mode = options.stderr_mode = logged ? platform::Stdio::Pipe : platform::Stdio::Null;
        auto child = platform::Process::spawn(options);
        if (!child)
            co_return fail(fmt::format("Failed to start skill '{}' server ({} {}): {}", name, program, script,
                                       child.error().message()));
        if (logged)
            ::pelunox::log::copy_to_log({child->take_stdout().release(), child->take_stderr().release()}, log,
                                        ::pelunox::log::kServiceLogBound);
        const pid_t pid = child->pid();
        const int exit_fd = child->exit_fd() >= 0 ? ::fcntl(child->exit_fd(), F_DUPFD_CLOEXEC, 3) : -1;
        write_server_record(manager.dir(), skill.dir, pid, port);
        manager.set_server(name, port, static_cast<std::uint32_t>(pid));
        manager.store_child(name, std::move(*child));
        asio::co_spawn(exit_watch_executor(), watch_exit(manager, name, pid, exit_fd), asio::detached);

        std::string url = loopback_url(port);
        const auto wait = manager.external_ready_wait();
        bool ready = co_await probe_until_ready(manager, name, url, wait);
        if (ready && platform::listener_belongs_to(port, pid))
            co_return std::optional<std::string>(url);
        manager.set_server(name, port, std::nullopt);
        manager.kill_child(name);
        if (ready) {
            if (moves < 3) {
                log::warn("skills",
                          fmt::format("port {} is answered by another program \u2014 '{}' moves to a fresh port", port,
                                      name));
                continue;
            }
            co_return fail(fmt::format("Skill '{}' server: port {} is answered by another program, not by the server",
                                       name, port));
        }
        co_return fail(fmt::format("Skill '{}' server at {} did not become healthy within {}s. Check the log at {}",
                                   name, url, std::chrono::duration_cast<std::chrono::seconds>(wait).count(),
                                   log.string()));
    }
}

}  // namespace

EndpointSkill endpoint_view(const Skill& skill)
{
    EndpointSkill view;
    view.name = skill.name;
    view.dir = skill.dir;
    if (skill.adapter)
        for (const auto& origin : skill.adapter->allowed_origins())
            view.allowed_origins.push_back(normalize_origin(origin));
    return view;
}

asio::awaitable<Result<std::optional<std::string>>> ensure_server(SkillManager manager, std::string name)
{
    auto found = manager.get(name);
    if (!found)
        co_return fail(fmt::format("Skill '{}' not found.", name));
    auto turn = co_await take_start_turn(embedded_key(found->dir, name));
    // Read again: a start that finished while this one waited shows here.
    found = manager.get(name);
    if (!found)
        co_return fail(fmt::format("Skill '{}' not found.", name));
    Skill skill = std::move(*found);
    if (has_endpoints(skill.dir)) {
        auto url = start_embedded(endpoint_view(skill), skill.state.port);
        if (!url)
            co_return tl::unexpected(url.error());
        auto port = port_of_url(*url);
        // The state file is written only when something changed.
        if (port && (*port != skill.state.port || skill.pid))
            manager.set_server(name, *port, std::nullopt);
        co_return std::optional<std::string>(*url);
    }
    if (!skill.has_server())
        co_return std::optional<std::string>();
    co_return co_await start_external(manager, std::move(skill));
}

void spawn_boot_servers(SkillManager manager, asio::any_io_executor executor)
{
    for (const auto& skill : manager.snapshot()) {
        bool builtin = has_endpoints(skill.dir);
        bool external = skill.interactive && skill.server && skill.state.status == kStatusInstalled;
        if (!external && read_server_record(manager.dir(), skill.dir)) {
            // Not started now, but an earlier manager left its server running.
            asio::co_spawn(executor, [manager, name = skill.name, dir = skill.dir]() -> asio::awaitable<void> {
                if (!manager.child_alive(name) && stop_recorded_server(manager.dir(), dir))
                    log::info("skills", fmt::format("stopped the server '{}' an earlier manager left running", name));
                co_return;
            }, asio::detached);
        }
        if (!builtin && !external)
            continue;
        asio::co_spawn(
            executor,
            [manager, name = skill.name, builtin]() -> asio::awaitable<void> {
                auto url = co_await server::ensure_server(manager, name);
                if (!url)
                    log::warn("skills", fmt::format("boot server '{}' failed: {}", name, url.error().message()));
                else if (*url)
                    log::info("skills", fmt::format("boot server '{}' ({}) up at {}", name,
                                                    builtin ? "builtin" : "external", **url));
            },
            asio::detached);
    }
}

void stop_server(SkillManager& manager, const std::string& name)
{
    if (auto skill = manager.get(name))
        stop_embedded(endpoint_view(*skill));
    manager.kill_child(name);
    manager.set_server(name, 0, std::nullopt);
}

void shutdown_all_servers(const std::vector<SkillManager>& managers)
{
    for (auto manager : managers)
        manager.shutdown_all();
    stop_all_embedded();
}

}  // namespace pelunox::skills::server

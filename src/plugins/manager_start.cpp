// PluginManager: starting a plugin's runtime (a script host or a service
// process), with the takeover of orphans and moves to fresh ports, and the
// boot start of every enabled plugin.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log_file.hpp"
#include "platform/proc.hpp"
#include "plugins/local_http.hpp"
#include "plugins/manager.hpp"
#include "plugins/names.hpp"
#include "plugins/ports.hpp"
#include "plugins/say.hpp"
#include "plugins/script_host.hpp"

namespace pelunox::plugins {

namespace {

namespace asio = boost::asio;

constexpr auto kPause = std::chrono::milliseconds(250);

asio::awaitable<void> pause_for(std::chrono::milliseconds d)
{
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Up to 20 probes 250 ms apart, ending at the first that fails.
asio::awaitable<void> holder_wait(uint16_t port)
{
    for (int i = 0; i < 20; ++i) {
        if (!co_await probe_healthy(port))
            co_return;
        co_await pause_for(kPause);
    }
}

// "python" is python3 where that exists (Debian has no plain python).
std::string python_program()
{
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        std::string dir = p.substr(start, end - start);
        if (!dir.empty() && ::access((dir + "/python3").c_str(), X_OK) == 0)
            return "python3";
        start = end + 1;
    }
    return "python";
}

// A service that answers on its recorded port without being our child (an
// orphan of an earlier manager, or a foreign program) is ended, and the port
// waited for.
asio::awaitable<void> take_over_orphan(PluginEntry& entry, uint16_t port)
{
    bool no_handle = false;
    {
        std::lock_guard lock(entry.child.mu);
        no_handle = !entry.child.process.has_value();
    }
    if (port == 0 || !no_handle || !co_await probe_healthy(port))
        co_return;
    const fs::path& dir = entry.manifest.dir;
    say_err(fmt::format("[plugins] taking over stale service '{}' (orphan on port {})", entry.manifest.name, port));
    {
        std::lock_guard lock(entry.state_mu);
        // Only a process of this user running from the plugin's folder.
        if (entry.state.pid && pid_belongs_to_plugin(static_cast<pid_t>(*entry.state.pid), dir))
            platform::kill_tree(static_cast<pid_t>(*entry.state.pid), std::chrono::milliseconds(1000));
    }
    kill_port_owner(port, dir);
    co_await holder_wait(port);
    entry.update_state([](PersistedState& s) { s.pid.reset(); });
}

// The port the service starts on: the recorded one while nothing else holds
// it and it is of the services' block (closed to the model's processes; one
// recorded by an earlier version moves), else a fresh one that is not the
// port a service just exited on, which it may have lost.
Result<uint16_t> service_port(const std::string& name, uint16_t recorded, uint16_t exited_on)
{
    uint16_t p = recorded;
    if (p != 0 && !port_is_free(p)) {
        say_err(fmt::format("[plugins] port {} is held by another program \u2014 '{}' moves to a fresh port", p, name));
        p = 0;
    }
    if (!platform::service_ports().contains(p))
        p = 0;
    if (p != 0)
        return p;
    auto fresh = find_free_service_port();
    for (int i = 0; i < 3 && fresh && *fresh == exited_on; ++i)
        fresh = find_free_service_port();
    if (!fresh)
        return fail(fresh.error().message());
    return *fresh;
}

// Starts the service's program on the port with its token, its output
// copied to service.log, and records its port and process.
Result<pid_t> launch_service(PluginManager& manager, PluginEntry& entry, uint16_t p)
{
    const std::string& name = entry.manifest.name;
    const fs::path& dir = entry.manifest.dir;
    const PelunoxRuntime& rt = entry.manifest.runtime;
    const fs::path entry_file = dir / rt.entry;
    std::string program;
    std::vector<std::string> args;
    if (rt.type == "node") {
        program = "node";
        args.push_back(entry_file.string());
    } else if (rt.type == "python") {
        program = python_program();
        args.push_back(entry_file.string());
    } else if (rt.type == "binary") {
        program = entry_file.string();
    } else {
        return fail(fmt::format("unsupported plugin runtime '{}'", rt.type));
    }
    const std::string shown_program = rt.type == "binary" ? program : rt.type;
    args.insert(args.end(), {"--port", std::to_string(p), "--dir", dir.string()});
    const std::string token = gen_token();

    platform::SpawnOptions o;
    o.cwd = dir;
    // The model reaches the service through its tools: it gets the
    // environment the model's processes get, and its own variables.
    o.model_environment = true;
    o.env_set = {{"PNX_PLUGIN_NAME", name},
                 {"PNX_PLUGIN_PORT", std::to_string(p)},
                 {"PNX_PLUGIN_DIR", dir.string()},
                 {"PNX_DATA_DIR", manager.data_dir().string()},
                 {"PNX_HOST_URL", manager.host_url()},
                 {"PNX_PLUGIN_TOKEN", token}};
    o.stdin_mode = platform::Stdio::Null;
    const fs::path log = dir / "service.log";
    // Each start of the service begins within the bound: past it the old
    // log is rotated (service.log.1, .2); while it runs, its output is
    // copied to the log, which is rotated as it reaches the bound.
    ::pelunox::log::rotate_if_larger(log, ::pelunox::log::kServiceLogBound);
    int log_fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const bool logged = log_fd >= 0;
    if (logged)
        ::close(log_fd);
    o.program = program;
    o.args = args;
    o.stdout_mode = logged ? platform::Stdio::Pipe : platform::Stdio::Null;
    o.stderr_mode = logged ? platform::Stdio::Pipe : platform::Stdio::Null;
    if (rt.type == "binary" && ::access(program.c_str(), X_OK) != 0)
        return fail(fmt::format("failed to start plugin '{}' ({} {}): {}", name, shown_program, rt.entry,
                                std::strerror(errno)));
    auto spawned = platform::Process::spawn(o);
    if (!spawned)
        return fail(fmt::format("failed to start plugin '{}' ({} {}): {}", name, shown_program, rt.entry,
                                spawned.error().message()));
    const pid_t pid = spawned->pid();
    if (logged)
        ::pelunox::log::copy_to_log({spawned->take_stdout().release(), spawned->take_stderr().release()}, log,
                                    ::pelunox::log::kServiceLogBound);
    // Reaped the moment it exits (with what it left of its tree), so that a
    // service that died is never a zombie; its status stays readable.
    (void)spawned->watch_exit([](platform::ExitStatus) {});
    {
        std::lock_guard lock(entry.child.mu);
        entry.child.process = std::move(*spawned);
        entry.child.answered = false;
    }
    entry.set_token(token);
    entry.update_state([&](PersistedState& s) {
        s.port = p;
        s.pid = static_cast<uint32_t>(pid);
    });
    manager.save_state();
    return pid;
}

// What the health wait saw.
struct Health {
    bool healthy = false;
    // Another program answered on the port, or holds it after the service
    // died without answering: it lost the race for the port between the
    // pick and its own bind.
    bool foreign = false;
    bool died = false;
    bool replied = false;  // any HTTP answer on the port, 2xx or not
};

// GET / answered 2xx while the process lives, `limit` at most.
asio::awaitable<Health> wait_healthy(ChildSlot& child, uint16_t p, pid_t pid, std::chrono::seconds limit)
{
    Health seen;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && child_alive(child)) {
        LocalRequest probe;
        probe.port = p;
        probe.limit = limit;
        probe.headers_only = true;
        auto reply = co_await local_http(std::move(probe));
        seen.replied = seen.replied || reply.has_value();
        if (reply && reply->status >= 200 && reply->status <= 299) {
            // Another program may have taken the port between its pick and
            // the service's own bind: then the answer is that program's.
            seen.healthy = platform::listener_belongs_to(p, pid);
            seen.foreign = !seen.healthy;
            break;
        }
        co_await pause_for(kPause);
    }
    seen.died = !seen.healthy && !seen.foreign && !child_alive(child);
    if (seen.died && !port_is_free(p))
        seen.foreign = true;
    co_return seen;
}

}  // namespace

asio::awaitable<Result<std::string>> PluginManager::ensure_started(std::string name)
{
    EntryPtr entry = get(name);
    if (!entry)
        co_return fail(fmt::format("plugin '{}' not found", name));
    if (!entry->has_service())
        co_return fail(fmt::format("plugin '{}' has no service (runtime = none)", name));
    const bool script = entry->manifest.runtime.type == "quickjs";

    // The common case first: a service process of ours that is still alive
    // and has answered. One that is still starting has its port already;
    // its start is waited for at the gate below.
    if (!script) {
        uint16_t port = entry->state_copy().port;
        if (port != 0 && child_serving(entry->child))
            co_return base_url(port);
    }

    // One start at a time per plugin; a caller that waited finds the runtime
    // its predecessor started.
    auto gate = start_gate(name);
    auto pass = co_await gate->enter();
    entry = get(name);
    if (!entry)
        co_return fail(fmt::format("plugin '{}' not found", name));
    if (script)
        co_return co_await start_script(entry);
    co_return co_await start_service(entry);
}

asio::awaitable<Result<std::string>> PluginManager::start_script(EntryPtr entry)
{
    const std::string name = entry->manifest.name;
    auto host = script_host();
    uint16_t p = entry->state_copy().port;
    // A host that was told to stop (a reinstall, a stop) may still answer on
    // its port until its thread has ended: only a host still registered for
    // this port is reused, and a stopping one is waited for, so no call after
    // a reinstall reaches the old code.
    const auto bound = host ? host->bound_port(name) : std::nullopt;
    if (p != 0 && bound && *bound == p && co_await probe_healthy(p))
        co_return base_url(p);
    if (host && !bound) {
        const auto until = std::chrono::steady_clock::now() + health_limit();
        while (host->running(name) && !host->bound_port(name) && std::chrono::steady_clock::now() < until)
            co_await pause_for(std::chrono::milliseconds(20));
    }
    if (host && host->running(name)) {
        if (auto bound = host->bound_port(name))
            say_err(fmt::format("[plugins] '{}' runtime on stale port {} (persisted {}) \u2014 restarting", name,
                                *bound, p));
        host->stop(name);
    }
    if (p != 0 && co_await probe_healthy(p)) {
        kill_port_owner(p, entry->manifest.dir);
        co_await holder_wait(p);
        if (co_await probe_healthy(p)) {
            say_err(fmt::format("[plugins] port {} holder survived kill \u2014 '{}' moves to a fresh port", p, name));
            p = 0;
        }
    }
    if (p != 0 && !co_await probe_healthy(p) && !port_is_free(p)) {
        say_err(fmt::format("[plugins] port {} held by a dead holder \u2014 '{}' moves to a fresh port", p, name));
        p = 0;
    }
    // A port outside the services' block (recorded by an earlier version)
    // would be open to the model's processes.
    if (!platform::service_ports().contains(p))
        p = 0;
    if (p == 0) {
        auto fresh = find_free_service_port();
        if (!fresh)
            co_return fail(fresh.error().message());
        p = *fresh;
    }
    std::string token = gen_token();
    entry->set_token(token);
    entry->update_state([&](PersistedState& s) {
        s.port = p;
        s.pid.reset();
    });
    save_state();
    if (!host)
        co_return fail(std::string(kNoScriptHost));
    ScriptStart start{name, entry->manifest.dir, entry->manifest.runtime.entry, p, token, host_url(), data_dir_};
    auto started = co_await host->start(std::move(start));
    if (!started)
        co_return fail(started.error().message());
    uint16_t final_port = p;
    if (auto bound = host->bound_port(name)) {
        final_port = *bound;
        entry->update_state([&](PersistedState& s) { s.port = final_port; });
        save_state();
    }
    entry->update_state([](PersistedState& s) { s.last_error.clear(); });
    save_state();
    co_return base_url(final_port);
}

asio::awaitable<Result<std::string>> PluginManager::start_service(EntryPtr entry, int moves, uint16_t exited_on)
{
    const std::string name = entry->manifest.name;
    uint16_t p = entry->state_copy().port;
    if (p != 0 && child_alive(entry->child))
        co_return base_url(p);
    co_await take_over_orphan(*entry, p);

    if (!entry->state_copy().setup_done) {
        auto done = setup(name);
        if (!done)
            co_return fail(done.error().message());
    }
    auto port = service_port(name, p, exited_on);
    if (!port)
        co_return fail(std::move(port.error()));
    p = *port;
    auto pid = launch_service(*this, *entry, p);
    if (!pid)
        co_return fail(std::move(pid.error()));

    const std::string url = base_url(p);
    const auto health = health_limit();
    Health seen = co_await wait_healthy(entry->child, p, *pid, health);
    auto forget_start = [&] {
        entry->update_state([](PersistedState& s) {
            s.port = 0;
            s.pid.reset();
        });
        save_state();
    };
    if (seen.foreign) {
        kill_child(entry->child);
        forget_start();
        if (moves < 3) {
            say_err(fmt::format("[plugins] port {} is answered by another program \u2014 '{}' moves to a fresh port", p,
                                name));
            co_return co_await start_service(entry, moves + 1, exited_on);
        }
        const std::string text = fmt::format("port {} is answered by another program, not by the service", p);
        entry->update_state([&](PersistedState& s) { s.last_error = text; });
        save_state();
        co_return fail(text);
    }
    if (seen.healthy) {
        {
            std::lock_guard lock(entry->child.mu);
            entry->child.answered = true;
        }
        entry->update_state([](PersistedState& s) { s.last_error.clear(); });
        save_state();
        say_out(fmt::format("[plugins] started '{}' on {}", name, url));
        co_return url;
    }
    kill_child(entry->child);
    // It may also have lost the port to another process's own brief check of
    // it, which holds the port for an instant only: one that exited without
    // ever answering moves to a fresh port too, once (a service that always
    // dies at start is not started on and on).
    if (seen.died && !seen.replied && exited_on == 0) {
        say_err(fmt::format("[plugins] '{}' exited before it answered on port {} \u2014 starting it once more on a "
                            "fresh port",
                            name, p));
        forget_start();
        co_return co_await start_service(entry, moves, p);
    }
    const std::string text = fmt::format("service did not become healthy within {}s (see {})", health.count(),
                                         (entry->manifest.dir / "service.log").string());
    entry->update_state([&](PersistedState& s) {
        s.pid.reset();
        s.last_error = text;
    });
    save_state();
    co_return fail(text);
}

std::string PluginManager::host_url() const
{
    std::lock_guard lock(host_url_mu_);
    return host_url_;
}

void PluginManager::set_host_url(std::string url)
{
    std::lock_guard lock(host_url_mu_);
    host_url_ = std::move(url);
}

asio::awaitable<void> PluginManager::start_all(uint16_t api_port)
{
    set_host_url(fmt::format("http://127.0.0.1:{}", api_port));
    for (const EntryPtr& e : list()) {
        if (!e->state_copy().enabled || !e->has_service())
            continue;
        auto r = co_await ensure_started(e->manifest.name);
        if (!r)
            say_err(fmt::format("[plugins] '{}': {}", e->manifest.name, r.error().message()));
    }
}

}  // namespace pelunox::plugins

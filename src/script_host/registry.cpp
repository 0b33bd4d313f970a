#include "script_host/registry.hpp"

#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "core/log_file.hpp"
#include "http/client.hpp"
#include "script_host/run.hpp"
#include "script_host/script_files.hpp"
#include "script_host/server.hpp"

namespace pelunox::script_host {

namespace asio = boost::asio;

namespace {

struct Registry {
    std::mutex mu;
    RuntimeMap map;
    // Threads of stopped hosts that have not ended yet, by plugin name.
    std::multimap<std::string, WorkerHandle> stopping;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::atomic<std::uint64_t> g_generation{0};

bool entry_running(const RuntimeHandle& h)
{
    if (h.stop->load())
        return false;
    std::lock_guard lock(h.worker->mu);
    return h.worker->handle && !h.worker->handle->done();
}

// Whether a stopped host of `name` still has its thread; drops the ended
// ones. Called with the registry lock held.
bool still_stopping(Registry& r, const std::string& name)
{
    auto [begin, end] = r.stopping.equal_range(name);
    bool alive = false;
    for (auto it = begin; it != end;) {
        if (it->second.done()) {
            it = r.stopping.erase(it);
        } else {
            alive = true;
            ++it;
        }
    }
    return alive;
}

// An entry whose stop flag is set (a start gave up on it) may still have
// its thread; that thread is waited for like a stopped one.
void retire_stopped_thread(const std::string& name)
{
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.map.find(name);
    if (it != r.map.end() && it->second.stop->load() && it->second.thread && !it->second.thread->done())
        r.stopping.emplace(name, *it->second.thread);
}

bool stopped_thread_alive(const std::string& name)
{
    auto& r = registry();
    std::lock_guard lock(r.mu);
    return still_stopping(r, name);
}

asio::awaitable<void> pause(std::chrono::milliseconds d)
{
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

bool own_health_answer(const http::FullResponse& r)
{
    if (r.status < 200 || r.status > 299)
        return false;
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    return body == nlohmann::json::parse(kHealthBody);
}

// Sets the stop flag of the name's entry when it is still this start's.
void give_up(const std::string& name, std::uint64_t generation)
{
    with_registry([&](RuntimeMap& map) {
        if (auto it = map.find(name); it != map.end() && it->second.generation == generation)
            it->second.stop->store(true);
    });
}

}  // namespace

void with_registry(const std::function<void(RuntimeMap&)>& op)
{
    auto& r = registry();
    std::lock_guard lock(r.mu);
    op(r.map);
}

bool running(const std::string& name)
{
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (still_stopping(r, name))
        return true;
    auto it = r.map.find(name);
    return it != r.map.end() && entry_running(it->second);
}

std::optional<std::uint16_t> bound_port(const std::string& name)
{
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.map.find(name);
    if (it == r.map.end() || !entry_running(it->second))
        return std::nullopt;
    return it->second.port;
}

void stop(const std::string& name)
{
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.map.find(name);
    if (it == r.map.end())
        return;
    RuntimeHandle h = std::move(it->second);
    r.map.erase(it);
    h.stop->store(true);
    if (h.thread && !h.thread->done())
        r.stopping.emplace(name, *h.thread);
    std::lock_guard worker_lock(h.worker->mu);
    h.worker->handle.reset();
}

asio::awaitable<Result<void>> start(StartInputs in)
{
    const std::string& name = in.name;
    auto deadline = std::chrono::steady_clock::now() + in.boot_limit;
    bool same_port_running = false;
    bool other_port_running = false;
    with_registry([&](RuntimeMap& map) {
        auto it = map.find(name);
        if (it != map.end() && entry_running(it->second)) {
            same_port_running = it->second.port == in.port;
            other_port_running = !same_port_running;
        }
    });
    if (same_port_running)
        co_return ok();
    if (other_port_running)
        stop(name);
    retire_stopped_thread(name);

    // A stopped host of this plugin ends its thread first.
    for (;;) {
        if (!stopped_thread_alive(name))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            co_return fail(fmt::format("embedded runtime for '{}' did not become healthy", name));
        co_await pause(std::chrono::milliseconds(20));
    }

    WorkerHandle worker{std::make_shared<std::atomic<bool>>(false)};
    RuntimeHandle entry{std::make_shared<std::atomic<bool>>(false), std::make_shared<WorkerSlot>(),
                        ++g_generation, in.port, worker};
    with_registry([&](RuntimeMap& map) { map[name] = entry; });

    RunInputs run{in.name, in.folder, in.entry, in.port, in.token, in.host_url, in.data_dir, entry.stop,
                  in.folder / "service.log"};
    // Each start begins within the bound: past it the old log is rotated
    // (service.log.1, .2).
    ::pelunox::log::rotate_if_larger(run.log_file, ::pelunox::log::kServiceLogBound);
    std::thread([run, finished = worker.finished] {
        auto result = run_blocking(run);
        if (!result)
            log_line(run.log_file, fmt::format("[{}] runtime exited: {}", run.name, result.error().message()));
        // OpenSSL's state of this thread (the random generators its TLS set-up
        // made) goes now, not when the thread ends after saying it has: a
        // process that exits once its hosts are stopped would otherwise clean
        // OpenSSL up while this thread still holds them, and lose them.
        OPENSSL_thread_stop();
        finished->store(true);
    }).detach();

    std::string url = fmt::format("http://127.0.0.1:{}", in.port);
    http::ClientOptions probe_options;
    probe_options.timeout = std::chrono::seconds(3);
    auto probe_executor = co_await asio::this_coro::executor;
    http::Client probe(probe_executor, probe_options);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            give_up(name, entry.generation);
            co_return fail(fmt::format("embedded runtime for '{}' did not become healthy", name));
        }
        if (worker.done())
            co_return fail(fmt::format("embedded runtime for '{}' exited during boot", name));
        http::Request request;
        request.url = url;
        auto answer = co_await probe.fetch(std::move(request), 4096);
        // A host stopped while it booted (the plugin stopped, or started
        // again elsewhere) is not this start's to report, even when it
        // answers: a host busy at its boot answers late, when it gets to
        // the request that waited for it.
        if (entry.stop->load())
            co_return fail(fmt::format("embedded runtime for '{}' was stopped while it booted", name));
        // Only the host's own health answer counts, and only while its
        // thread runs: another program on the port is not taken for it.
        if (answer && own_health_answer(*answer) && !worker.done()) {
            {
                std::lock_guard lock(entry.worker->mu);
                entry.worker->handle = worker;
            }
            log::message_line(fmt::format("[plugins] embedded runtime '{}' up on {}", name, url), log::Level::Info,
                              true);
            co_return ok();
        }
        co_await pause(std::chrono::milliseconds(120));
    }
}

}  // namespace pelunox::script_host

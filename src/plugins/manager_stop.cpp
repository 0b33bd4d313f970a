// PluginManager: stopping one plugin or all of them, and the one-time setup
// of a service plugin ("setup.sh", run with /bin/sh; its output goes to
// "setup.log").

#include <fstream>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "platform/process.hpp"
#include "plugins/connection_pool.hpp"
#include "plugins/manager.hpp"
#include "plugins/names.hpp"
#include "plugins/script_host.hpp"

namespace pelunox::plugins {

void PluginManager::stop(std::string_view name)
{
    EntryPtr e = get(name);
    if (!e)
        return;
    if (e->manifest.runtime.type == "quickjs")
        if (auto host = script_host())
            host->stop(e->manifest.name);
    kill_child(e->child);
    connections_->drop(e->state_copy().port);
    e->update_state([](PersistedState& s) { s.pid.reset(); });
    save_state();
}

void PluginManager::shutdown_all()
{
    auto host = script_host();
    for (const EntryPtr& e : list()) {
        if (host && e->manifest.runtime.type == "quickjs")
            host->stop(e->manifest.name);
        kill_child(e->child);
        connections_->drop(e->state_copy().port);
        e->update_state([](PersistedState& s) { s.pid.reset(); });
    }
    save_state();
}

Result<std::string> PluginManager::setup(std::string_view name)
{
    EntryPtr e = get(name);
    if (!e)
        return fail(fmt::format("plugin '{}' not found", name));
    if (e->state_copy().setup_done)
        return std::string("already set up");
    const fs::path dir = e->manifest.dir;
    const fs::path script = dir / "setup.sh";
    std::error_code ec;
    if (!fs::is_regular_file(script, ec)) {
        if (fs::is_regular_file(dir / "setup.bat", ec))
            return fail(fmt::format("no setup.sh in {} (its setup.bat is for Windows)", dir.string()));
        return fail(fmt::format("no setup.sh in {}", dir.string()));
    }
    platform::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {script.string()};
    o.cwd = dir;
    o.model_environment = true;
    o.env_set = {{"PNX_PLUGIN_DIR", dir.string()}, {"PNX_DATA_DIR", data_dir_.string()}};
    o.stdin_mode = platform::Stdio::Null;
    auto r = platform::run_captured(o, {.trees = trees_});
    if (!r)
        return fail("failed to run setup: " + r.error().message());
    const std::string log = r->out.text() + "\n" + r->err.text();
    {
        std::ofstream out(dir / "setup.log", std::ios::binary | std::ios::trunc);
        out << log;
    }
    if (r->status && r->status->success()) {
        e->update_state([](PersistedState& s) {
            s.setup_done = true;
            s.last_error.clear();
        });
        save_state();
        return log;
    }
    e->update_state([&](PersistedState& s) { s.last_error = "setup failed: " + tail(log, 300); });
    save_state();
    return fail("setup failed:\n" + tail(log, 800));
}

boost::asio::awaitable<Result<std::string>> PluginManager::setup_locked(std::string name)
{
    auto gate = start_gate(name);
    auto pass = co_await gate->enter();
    co_return setup(name);
}

}  // namespace pelunox::plugins

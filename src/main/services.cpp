#include "api/state.hpp"
#include "app/app_state.hpp"
#include "bridge_entries/session.hpp"
#include "connectors/manager.hpp"
#include "core/heap.hpp"
#include "core/log.hpp"
#include "events/bus.hpp"
#include "groups/run/triggers.hpp"
#include "inbound/road.hpp"
#include "main/confinement.hpp"
#include "main/roles.hpp"
#include "memory/daily_upkeep.hpp"
#include "models/company_ids.hpp"
#include "platform/backend_error.hpp"
#include "plugins/manager.hpp"
#include "routines/run/routine_node.hpp"
#include "script_host/plugin_host.hpp"
#include "secretary/adapters/lookup.hpp"
#include "secretary/daemon/lifecycle.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "secretary/send/interface_calls.hpp"
#include "secretary/send/text.hpp"
#include "skills/server/supervisor.hpp"
#include "stores/session_store.hpp"
#include "stream_capture/stream_capture.hpp"
#include "telegram_api/telegram_api.hpp"
#include "workflow_engine/bind/node_delegates.hpp"
#include "workflow_engine/engine.hpp"
#include "workflow_engine/system_workflows.hpp"
#include "workflow_engine/watch_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace pelunox::main {

namespace {

// What the relay session needs of this manager.
bridge_entries::RelayContext relay_context(const api::ApiState& state)
{
    auto app = state.app;
    bridge_entries::RelayContext ctx;
    ctx.data_dir = app->data_dir;
    ctx.connectors = app->connectors.get();
    ctx.emit_global = [app](std::string type, Json payload) { events::emit_global(app->events, type, std::move(payload)); };
    ctx.api_base = [app] { return app->local_api_base.get(); };
    // A granted share connection switches remote mode; its end switches it off.
    ctx.set_active_remote = [app](std::optional<std::string> service) { app->active_remote.set(std::move(service)); };
    ctx.active_remote = [app] { return app->active_remote.get(); };
    return ctx;
}

// The plugin boot task: the plugin host address of this port, then every
// enabled plugin service, one after another.
boost::asio::awaitable<void> boot_plugins(std::shared_ptr<plugins::PluginManager> manager, std::uint16_t port)
{
    co_await manager->start_all(port);
}

// Every enabled channel of the "webapp-network" runtime, and every browser
// app channel whose app now runs at network level, gets its session; every
// other enabled browser app channel gets its watcher.
void start_app_channels(const std::shared_ptr<app::AppState>& app, boost::asio::any_io_executor ex)
{
    auto channels = app->connectors->channels().lock()->list();
    for (const auto& channel : channels) {
        if (!channel.enabled)
            continue;
        auto kind = app->connectors->get_connector(channel.connector);
        if (!kind)
            continue;
        if (kind->runtime == "webapp-network") {
            secretary::network_skill::ensure_session(app, channel);
        } else if (kind->runtime == "webapp") {
            auto webapp = channel.config.find("webapp");
            if (webapp == channel.config.end() || !webapp->is_string())
                continue;
            auto company = channel.config.find("company");
            const std::string owner = models::normalize_company_id(
                company != channel.config.end() && company->is_string() ? company->get<std::string>() : "default");
            if (secretary::network_skill::is_network_app(*app, owner, webapp->get<std::string>()))
                secretary::network_skill::ensure_session(app, channel);
            else
                secretary::daemon::spawn_daemon(ex, app, channel.id);
        }
    }
}

// Every few seconds, lets the messages of the sessions nobody has used for
// twenty seconds go back to their files (a small one's at the first pass
// after its last use, whose file is read again in a moment: the messages a
// burst of turns holds meanwhile spread the heap, and the small records
// made among them, a kept session's place in the list, keep its pages from
// going back once they go), and hands what lies free in the
// heaps (theirs, and what deleted sessions and finished turns left) back to
// the system once a megabyte of it has gathered; ends with the application
// state.
boost::asio::awaitable<void> let_go_idle_sessions(std::weak_ptr<app::AppState> weak)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(std::chrono::seconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
        auto app = weak.lock();
        if (!app)
            co_return;
        app->sessions().lock()->let_go_idle(std::chrono::seconds(20), std::chrono::seconds(0));
        app.reset();
        trim_freed_memory(1u << 20);
    }
}

}  // namespace

void start_managers(const api::ApiState& state, std::uint16_t port)
{
    // Before anything can start a process of the model's.
    confine_model_processes(state.app->data_dir, port, state.guard);
    // The services start in this order, each added here when its subsystem
    // is built: the inbound channel router, the web-app network sessions, the
    // per-channel runtimes, the plugin boot task (which first sets the plugin
    // host URL to this port), the relay bridge session, the workflow
    // scheduler, file triggers and sweeper, the team-room triggers (when the
    // modules setting enables team rooms), the system-workflow sync, the
    // file-input watcher, the daily memory upkeep, the Secretary daemons and
    // the skill servers of every company.
    // The inbound router takes its receiver now, before any producer can
    // publish: an event published with nobody subscribed is lost.
    auto inbound = state.app->connectors->subscribe_inbound();
    // The workflow engine (its background loops start further down), which
    // inbound dispatch hands messages to.
    auto workflows = workflow_engine::WorkflowEngine::create(share_handle<workflow_engine::EngineHandle>(state.app),
                                                             state.runs->executor());
    workflow_engine::started_engine(state.app->registered)->set(workflows);
    // The node bodies that sit above the engine, before anything can start
    // a run.
    routines::install_routine_node(*workflows->services().delegates, state);
    workflow_engine::bind::install_node_delegates(*workflows->services().delegates, state);
    inbound::start_inbound_road(state, inbound::InboundHandle::of(state.app), workflows, std::move(inbound));
    // Network apps: their sends and interface calls, pairing's listener, the
    // migration of their stored channels and their realtime sessions.
    secretary::network_skill::install(state.app);
    secretary::send::install(state.app);
    secretary::send::install_interface_calls(state.app);
    secretary::adapter::install_inbox_contracts(state.app);
    secretary::network_skill::start_all(state.app);
    start_app_channels(state.app, state.runs->executor());
    // Replies and sends on Telegram bot channels, and one long poll per
    // enabled bot channel.
    auto telegram = watch_handle<telegram_api::TelegramHandle>(state.app);
    telegram_api::install(telegram);
    telegram_api::start_polls(telegram, state.runs->executor());
    // Every event the bus delivers is recorded in the debug stream capture.
    stream_capture::install(state.app->events, state.app->stream_capture, state.app->data_dir);
    // The plugins of this data directory, kept by the application (an add-on
    // install may have made its manager already).
    auto plugins = state.app->plugins->with([&](std::shared_ptr<plugins::PluginManager>& slot) {
        if (!slot)
            slot = plugins::PluginManager::create(state.app->data_dir, state.app->child_trees);
        return slot;
    });
    // Script plugins run on the embedded host of this process.
    plugins->set_script_host(script_host::make_plugin_host());
    boost::asio::co_spawn(state.runs->executor(), boot_plugins(plugins, port), boost::asio::detached);
    // The relay bridge session, kept up for the life of the process.
    bridge_entries::spawn(relay_context(state));
    // The workflow scheduler and the wait sweeper.
    workflows->start_background();
    // The team-room time loop and folder watch, when team rooms are on now.
    groups::run::start_trigger_loops(state);
    // The system workflows (routines), regenerated from their sources.
    pelunox::workflow_engine::system::sync_all(*state.app);
    // The file-input watcher: polls the watched files and folders.
    workflow_engine::watch::run_watch_loop(workflows->services().app, workflows, state.runs->executor());
    // The daily memory upkeep.
    memory::spawn_daily_maintenance(state.runs->executor(), state.app->data_dir, state.app->settings(),
                                    state.app->events);
    // The Secretary of every company brought in line with its configuration,
    // and the watchers of its connected apps.
    secretary::daemon::ensure_running(state.runs->executor(), state.app);
    // The skill servers of every company.
    for (auto& manager : state.app->all_skills())
        skills::server::spawn_boot_servers(manager, state.runs->executor());
    // Sessions nobody looks at go back to their files.
    boost::asio::co_spawn(state.runs->executor(), let_go_idle_sessions(state.app), boost::asio::detached);
}

}  // namespace pelunox::main

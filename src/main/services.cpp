#include "api/state.hpp"
#include "app/app_state.hpp"
#include "connectors/manager.hpp"
#include "core/log.hpp"
#include "fs_inputs/watch/watch_loop.hpp"
#include "groups/run/triggers.hpp"
#include "main/roles.hpp"
#include "platform/backend_error.hpp"
#include "quickjs/plugin_host.hpp"
#include "routines/run/routine_node.hpp"
#include "skills/server/supervisor.hpp"
#include "stream_capture/stream_capture.hpp"
#include "workflow_engine/bind/node_delegates.hpp"
#include "workflow_engine/engine.hpp"
#include "workflows/system_workflows.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

namespace pelunox::main {

namespace {

// The inbound loop. Until the inbound router takes its events, what arrives
// is dropped with a line naming the channel (never the text).
boost::asio::awaitable<void> run_inbound_loop(connectors::InboundReceiver inbound)
{
    while (true) {
        connectors::InboundItem item = co_await inbound.next();
        if (std::holds_alternative<MailboxClosed>(item))
            co_return;
        if (auto* lag = std::get_if<MailboxLagged>(&item)) {
            log::line("inbound", fmt::format("missed {} inbound events", lag->missed));
            continue;
        }
        const auto& event = *std::get<connectors::InboundEventPtr>(item);
        const std::string& channel = event.as_message() ? event.as_message()->channel_id : event.as_delete()->channel_id;
        log::line("inbound", fmt::format("no inbound router yet: dropped an event of channel '{}'", channel));
    }
}

}  // namespace

void start_managers(const api::ApiState& state, std::uint16_t port)
{
    // The services start in this order, each added here when its subsystem
    // is built: the inbound channel router, the web-app network sessions, the
    // per-channel runtimes, the plugin boot task (which first sets the plugin
    // host URL to this port), the relay bridge session, the workflow
    // scheduler, file triggers and sweeper, the team-room triggers (when the
    // modules setting enables team rooms), the system-workflow sync, the
    // file-input watcher, the daily memory upkeep, the Secretary daemons and
    // the skill servers of every company.
    // The inbound loop takes its receiver now, before any producer can
    // publish: an event published with nobody subscribed is lost.
    boost::asio::co_spawn(state.runs->executor(), run_inbound_loop(state.app->connectors->subscribe_inbound()),
                          boost::asio::detached);
    // Every event the bus delivers is recorded in the debug stream capture.
    stream_capture::install(state.app->events, state.app->data_dir);
    // Script plugins run on the embedded host of this process.
    quickjs::install_plugin_host();
    // The workflow scheduler and the wait sweeper.
    auto workflows = workflow_engine::WorkflowEngine::create(state.app, state.runs->executor());
    workflow_engine::set_global_engine(workflows);
    routines::install_routine_node(*workflows->services().delegates, state);
    workflow_engine::bind::install_node_delegates(*workflows->services().delegates, state);
    workflows->start_background();
    // The team-room time loop and folder watch, when team rooms are on now.
    groups::run::start_trigger_loops(state);
    // The system workflows (routines), regenerated from their sources.
    pelunox::workflows::system::sync_all(*state.app);
    // The file-input watcher: polls the watched files and folders.
    fs_inputs::watch::run_watch_loop(state.app, workflows, state.runs->executor());
    // The skill servers of every company.
    for (auto& manager : state.app->all_skills())
        skills::server::spawn_boot_servers(manager, state.runs->executor());
    (void)port;
}

}  // namespace pelunox::main

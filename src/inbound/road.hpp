#pragma once
// The inbound road of the manager, put together: the channel queue in
// front of dispatch, the conversation pacer (kept on the application state)
// and the router task over a bus receiver taken before any producer started.
//
//   auto inbound = app->connectors->subscribe_inbound();  // first of all
//   ... create the workflow engine ...
//   inbound::start_inbound_road(state, engine, std::move(inbound));

#include <chrono>
#include <memory>

#include "chat/runtime.hpp"
#include "connectors/bus.hpp"
#include "inbound/handle.hpp"

namespace pelunox::workflow_engine {
class WorkflowEngine;
}

namespace pelunox::inbound {

// The trail's note of a message the journal held across a restart whose
// conversation had its reply before it.
inline constexpr std::string_view kAnsweredBeforeRestart = "answered before the restart";

// Runs on the chat runtime's executor until the bus closes; `quiet` is the
// pacer's quiet period. The messages the inbound journal kept from the last
// run go in first; every message's journal entries are settled once it is
// handled.
void start_inbound_road(const chat::ChatRuntime& state, std::shared_ptr<const InboundHandle> handle,
                        std::shared_ptr<workflow_engine::WorkflowEngine> engine, connectors::InboundReceiver inbound,
                        std::chrono::seconds quiet = std::chrono::seconds(10));
// The same with the road's handle built here from the runtime's root (a
// runtime or an API state over a complete root).
template <typename Runtime>
void start_inbound_road(const Runtime& state, std::shared_ptr<workflow_engine::WorkflowEngine> engine,
                        connectors::InboundReceiver inbound, std::chrono::seconds quiet = std::chrono::seconds(10))
{
    start_inbound_road(state, InboundHandle::of(state.app), std::move(engine), std::move(inbound), quiet);
}

}  // namespace pelunox::inbound

#pragma once
// The workflow node bodies that live above the engine: staff members' turns
// (act.agent, act.task) and posts into team rooms (act.group,
// act.group.post), installed into the engine's node delegates for one API
// state.

#include "chat/runtime.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine::bind {

void install_node_delegates(NodeDelegates& delegates, chat::ChatRuntime state);

}  // namespace pelunox::workflow_engine::bind

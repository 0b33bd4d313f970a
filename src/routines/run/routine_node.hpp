#pragma once
// The body of the workflow node "act.routine": an ordinary run of the
// routine the node names, answered as the node's result object
// {"ok", "kind": "routine", "routine", "session_id"} or {"ok": false,
// "kind": "routine", "error"}. The workflow engine reaches it through its
// node delegates (install_routine_node).

#include <string>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::routines {

Awaitable<Json> start_routine_from_node(chat::ChatRuntime state, std::string routine_id);

// Lets the engine's act.routine nodes start routine runs in `state`.
void install_routine_node(workflow_engine::NodeDelegates& delegates, chat::ChatRuntime state);

}  // namespace pelunox::routines

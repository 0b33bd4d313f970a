#pragma once
// Stopping what a conversation's previous message started: the running turn
// of every session bound to the peer on the channel (its cancel flag set,
// its questions rejected, its subagents cancelled, as the abort of a
// session does) and the conversation's running workflow runs.

#include <memory>
#include <string>

#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "inbound/pacer.hpp"

namespace pelunox::workflow_engine {
class RunRegistry;
}

namespace pelunox::inbound {

// `runs` may be null (no workflow engine): no run is cancelled then.
Awaitable<StopCount> stop_conversation_turn(chat::ChatRuntime state, std::shared_ptr<workflow_engine::RunRegistry> runs,
                                            std::string channel, std::string peer);

}  // namespace pelunox::inbound

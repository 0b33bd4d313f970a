#pragma once
// The delegation a turn can hand work to: its staff runner, its subagent
// runner and the guard of an agent that is a staff member. The chat layer
// does not know staff members or subagents; the layer above installs these
// factories in the ChatRuntime (api::ApiState::create). A runtime without
// them runs turns without delegation and under the shared guard.

#include <functional>
#include <memory>
#include <string>

#include "chat/runtime.hpp"
#include "core/json/json.hpp"
#include "guard/forward.hpp"

namespace pelunox::chat {

// A delegation runner as the turn's tools hold it: the call's arguments in,
// the observation text out (failures begin "Error: "). Runners block the
// worker thread of the tool call that invokes them.
using DelegateRunner = std::function<std::string(const Json& args)>;

// The calling turn, as a runner made for it sees it.
struct DelegateContext {
    std::string session_id;
    // Set when the calling turn is interrupted.
    CancelFlag interrupt;
    // How many delegations led to the calling turn (0: none).
    unsigned depth = 0;
};

struct TurnDelegates {
    // The guard of a turn whose agent has that name; null: the shared guard.
    std::function<std::shared_ptr<const guard::Guard>(const ChatRuntime&, const std::string& agent)> agent_guard;
    std::function<std::shared_ptr<DelegateRunner>(const ChatRuntime&, const DelegateContext&)> staff_runner;
    std::function<std::shared_ptr<DelegateRunner>(const ChatRuntime&, const DelegateContext&)> subagent_runner;
    // Posts into a team room with its member turns (tools::GroupRunner).
    std::function<std::shared_ptr<DelegateRunner>(const ChatRuntime&, const DelegateContext&)> group_runner;
};

}  // namespace pelunox::chat

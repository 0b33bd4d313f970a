#pragma once
// The set-up of a turn that holds its session's turn lock: agent and mode,
// persona and goal text, "working" with its event, the working memory
// rebuilt from the stored messages, and the run's context (configuration,
// tools with guard, policy, questions and interrupt, persistence, the
// session's previous goal).

#include <memory>
#include <string>
#include <vector>

#include "agent/run.hpp"
#include "chat/runtime.hpp"
#include "chat/turn_runner.hpp"
#include "chat/turn_setup.hpp"
#include "core/awaitable.hpp"

namespace pelunox::chat {

struct PreparedTurn {
    AgentChoice choice;
    // What AgentRun::run receives.
    std::string goal;
    std::vector<std::string> images;
    agent::AgentRunContext context;
    agent::MemorySteps memory;
    // What `memory` leaves out of a long history (AgentRun::older_steps).
    std::optional<agent::OlderSteps> older;
    // The delegation runners of the turn's tools, which the tools hold
    // weakly: kept until the turn ends.
    std::vector<std::shared_ptr<const void>> delegation;
};

// `flag` and `interrupt` are the session's registered cancel flag and its
// token (CancelFlags::start_with_token).
Awaitable<PreparedTurn> prepare_turn(const ChatRuntime& state, const TurnArgs& args, CancelFlag flag,
                                     CancelToken interrupt);

}  // namespace pelunox::chat

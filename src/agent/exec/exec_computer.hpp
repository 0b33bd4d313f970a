#pragma once
// The computer tool as the turn calls it (natively and from code): the
// consent question goes to the process's question service, and the stop
// chord stops the turn.

#include <memory>
#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "questions/forward.hpp"
#include "services/forward.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::exec {

struct ComputerTurn {
    std::shared_ptr<questions::QuestionService> questions;
    std::shared_ptr<services::TurnServices> services;
    // The turn's interrupt flag, set by the stop chord.
    CancelToken interrupt;
};

Awaitable<std::string> computer_route(tools::Tools tools, std::string operation, Json args, ComputerTurn turn);

}  // namespace pelunox::agent::exec

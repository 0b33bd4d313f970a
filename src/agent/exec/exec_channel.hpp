#pragma once
// The channel tool's own operations as a turn runs them, natively and from
// code: listing, the ignore lists and publishing on the blocking pool (list
// on the caller's task), sending and interface calls awaited. A send's
// consent question goes to the process's question service. The room
// posting operation is a room route (exec_routes.hpp).

#include <memory>
#include <string>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "questions/forward.hpp"
#include "services/forward.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::exec {

// Where a tool's consent questions go.
struct QuestionTurn {
    std::shared_ptr<questions::QuestionService> questions;
    std::shared_ptr<services::TurnServices> services;
};

// The tools, asking the user of the session through the question service
// when they have no way of asking of their own. The asker waits on a worker
// thread; on a thread of the runtime it answers nothing at once (the
// runtime cannot wait for itself), so callers there judge on the blocking
// pool (Tools::gate_async).
Awaitable<tools::Tools> with_question_asker(tools::Tools tools, QuestionTurn turn);
// The same, asking on `ex`. The asker goes wherever the tools go, also into
// a blocking job that an interrupt abandoned and that may end after the
// loop it was started from: `ex` should be a loop's own executor, not a
// strand, whose handle reaches into its loop when it is let go.
tools::Tools with_question_asker(Executor ex, tools::Tools tools, QuestionTurn turn);

// One operation ("list", "send", "call", "ignore", "unignore",
// "ignore_list" or "publish"; lower-cased) with the native call's arguments.
Awaitable<std::string> channel_route(tools::Tools tools, std::string operation, Json args, QuestionTurn turn);

Awaitable<std::string> channel_send_route(tools::Tools tools, std::string channel, std::string to, std::string text,
                                          std::string reply_to, std::string reply_date, QuestionTurn turn);
Awaitable<std::string> channel_call_route(tools::Tools tools, std::string channel, std::string interface, Json args);

}  // namespace pelunox::agent::exec

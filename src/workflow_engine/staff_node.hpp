#pragma once
// The staff nodes act.agent and act.task (one body): a staff member answers
// the node's task in a turn of its own, in the session "wf:<workflow>:
// <staff>:<node>", so one node of one workflow always speaks to the same
// session. The reply becomes the node's result and the run's "result"; the
// session's messages are copied into the run's transcripts under the node.

#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "workflow_engine/context_bag.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine {

// "staff '<name>' not found", "node '<id>' selects unknown workspace '<id>'"
// and the turn's own error end the run. Without `user_started` nobody is
// asked anything in the turn.
Awaitable<Result<std::string>> act_staff_turn(const EngineServices& services, const std::string& workspace,
                                              const models::Workflow& workflow, const models::Node& node,
                                              ContextBag& context, Json& transcripts, bool user_started);

}  // namespace pelunox::workflow_engine

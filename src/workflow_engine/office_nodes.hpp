#pragma once
// Workflow nodes on the team rooms and their office board: act.group makes
// sure a room exists (ensure_group) and posts a trigger message into it,
// act.group.post posts a trigger message or relays a channel message,
// act.archive files a document into the workspace archive, and the board
// operations write notes, task cards and calendar events. The board and
// archive operations also serve the node interactions of the same names.
//
// Posting and the board never end the run: a refusal is the result object
// {"ok": false, "kind", "error"}. The room store is locked for one
// synchronous call at a time, never across a wait.

#include <string>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "workflow_engine/context_bag.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine {

// {"ok": false, "kind": kind, "error": error}.
Json failed_result(const std::string& kind, std::string error);

// Leaves an existing room as it is; otherwise builds one from the node's
// "title", "members", "workspace" and "proposition" and saves it. A room
// file that exists but cannot be read is never replaced: the error names
// it. The store stays locked from the look-up to the save. True when this
// call made the room.
Result<bool> ensure_group(const EngineServices& services, const std::string& workspace, const models::Node& node,
                          const std::string& group_id);

Awaitable<Result<std::string>> act_group(const EngineServices& services, const std::string& workspace,
                                         const models::Workflow& workflow, const models::Node& node,
                                         ContextBag& context);
Awaitable<Result<std::string>> act_group_post(const EngineServices& services, const models::Node& node,
                                              ContextBag& context);
// Sets "digest" and "group_title" for the briefing of the node's "group"
// (the room's title; the id itself when no room has it; "office" without).
void start_briefing(const EngineServices& services, const models::Node& node, ContextBag& context);

// The archive filing of a node or interaction configuration ("source" or
// else "path", "category", "group", "workspace"), under the author `by`;
// the result object of kind "archive".
Json archive_config(const EngineServices& services, const std::string& workspace, const Json& config,
                    const ContextBag& context, const std::string& by);

// archive_config on the blocking pool (a move across file systems copies).
Awaitable<Json> archive_blocking(EngineServices services, std::string workspace, Json config, ContextBag context,
                                 std::string by);

// The board operations over a configuration object, stamped with `by`; the
// node is named in messages and in the task's requester.
Json exec_note_config(const EngineServices& services, const models::Node& node, const Json& config,
                      const ContextBag& context, const std::string& by);
Json exec_task_config(const EngineServices& services, const models::Node& node, const Json& config,
                      const ContextBag& context, const std::string& by);
Json exec_event_config(const EngineServices& services, const models::Node& node, const Json& config,
                       const ContextBag& context, const std::string& by);

// The node forms: the node's extra as the configuration, by "workflow:<node id>".
Json exec_group_note(const EngineServices& services, const models::Node& node, const ContextBag& context);
Json exec_group_task(const EngineServices& services, const models::Node& node, const ContextBag& context);
Json exec_group_event(const EngineServices& services, const models::Node& node, const ContextBag& context);

}  // namespace pelunox::workflow_engine

#pragma once
// Carrying out one node of a run: the dispatch by exact kind, the control
// nodes (starts, routes, the refusal of waits), plugin-served kinds, and the
// node interactions that follow a node. A node answers the route it took or
// an error text that ends the run; every other failure is recorded in the
// node's result variable ("<node id>.result").

#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "models/workflow.hpp"
#include "workflow_engine/context_bag.hpp"
#include "workflow_engine/services.hpp"

namespace pelunox::workflow_engine {

bool is_wait_kind(std::string_view kind);
// Kinds the engine carries out itself.
bool is_builtin_kind(std::string_view kind);

// The setting `key` of the node's `extra` object, or null when absent.
const Json* node_setting(const models::Node& node, const char* key);
// The setting when it is a JSON string, else the empty text.
std::string node_text(const models::Node& node, const char* key);

// Sets "<node id>.result" and answers "done".
std::string finish_node(ContextBag& context, const models::Node& node, Json value);

// `transcripts` maps node ids to message lists (filled by staff turns).
// `user_started`: a user started the run, so its staff turns may put
// questions to that user; otherwise such a question is refused unasked.
Awaitable<Result<std::string>> ops_execute(const EngineServices& services, const std::string& workspace, unsigned depth,
                                           const models::Workflow& workflow, const models::Node& node,
                                           ContextBag& context, Json& transcripts, bool user_started = false);

// The plugin that declares the kind carries the node out (POST to
// "/nodes/<kind>"); an unknown kind is an error.
Awaitable<Result<std::string>> execute_plugin_node(const EngineServices& services, const std::string& workspace,
                                                   const models::Node& node, ContextBag& context);

// One report per interaction of the node, in order.
Awaitable<std::vector<Json>> run_node_interactions(const EngineServices& services, const std::string& workspace,
                                                   const std::string& workflow_id, const models::Node& node,
                                                   ContextBag& context, unsigned depth);

}  // namespace pelunox::workflow_engine

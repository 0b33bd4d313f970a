#pragma once
// Provider-native blocks of a model reply (tools the provider ran itself,
// such as its web search): the live "web_search" tool part shown for them.

#include <vector>

#include "core/json/json.hpp"

namespace pelunox::agent {

// {"type": "tool", "id": "tool-provider-<new id>", "name": "web_search",
//  "input": {"query"} or {}, "output": results text, "state": "complete"},
// not yet stamped. The query is the first string "input"."query" of a
// "server_tool_use" block; the output lists the first
// "web_search_tool_result" block's results as "- title (url)" lines, or is
// the JSON text of its "content" when that is not an array ("null" without
// a result block).
Json web_search_part(const std::vector<Json>& blocks);

}  // namespace pelunox::agent

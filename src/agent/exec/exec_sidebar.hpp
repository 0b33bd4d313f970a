#pragma once
// The side-panel tab tool as a native call: the operation word picks the
// tab operation; list, get, activate and open (which may reach the browser
// engine or read a document) are awaited on the turn's executor, close,
// undock and dock run on the blocking pool.

#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::exec {

inline constexpr std::string_view kSidebarTabOps = "list,get,activate,close,undock,dock,open";

Awaitable<std::string> sidebar_tab_route(tools::Tools tools, Json args);

}  // namespace pelunox::agent::exec

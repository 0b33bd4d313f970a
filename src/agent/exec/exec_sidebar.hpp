#pragma once
// The side-panel tab tool as a native call: the operation word picks the
// tab operation; the quick ones run on the blocking pool, open (which may
// read a document) on the turn's executor.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json/json.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::exec {

inline constexpr std::string_view kSidebarTabOps = "list,get,activate,close,undock,dock,open";

boost::asio::awaitable<std::string> sidebar_tab_route(tools::Tools tools, Json args);

}  // namespace pelunox::agent::exec

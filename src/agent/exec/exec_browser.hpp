#pragma once
// The browser tool as a native call: the operation word picks one browser
// operation of the turn's Tools copy, which is awaited in place; its text is
// the observation. A headless run answers handoff with its refusal.

#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "tools/tools.hpp"

namespace pelunox::agent::exec {

inline constexpr std::string_view kBrowserOps =
    "open,snapshot,read,click,fill,type,press,scroll,eval,back,forward,reload,close,extract,screenshot,"
    "dropdown_options,select_dropdown,find_text,find_elements,tab_new,tab_switch,tab_list,tab_close";

Awaitable<std::string> browser_route(tools::Tools tools, Json args, bool headless);

}  // namespace pelunox::agent::exec

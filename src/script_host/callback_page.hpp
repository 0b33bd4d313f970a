#pragma once
// The page a browser lands on after an OAuth sign-in that a script plugin
// started: it polls the plugin's "/oauth/google/status" and shows the
// outcome.

#include <string_view>

namespace pelunox::script_host {

std::string_view callback_page_html();

}  // namespace pelunox::script_host

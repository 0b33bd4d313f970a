#pragma once
// The page a browser lands on after an OAuth sign-in that a script plugin
// started: it polls the plugin's "/oauth/google/status" and shows the
// outcome.

#include <string_view>

namespace pelunox::quickjs {

std::string_view callback_page_html();

}  // namespace pelunox::quickjs

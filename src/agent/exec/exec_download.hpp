#pragma once
// The route of the tool download_file: its arguments become the download's
// options (the destination relative to the turn's working folder, checked by
// the guard's write gate) and the outcome the observation: the summary, or
// "Error: " and the failure.

#include <string>

#include "core/awaitable.hpp"
#include "core/json/json.hpp"
#include "tools/tools.hpp"
#include "trauma_download/download.hpp"

namespace pelunox::agent::exec {

// `headers`: only its string entries; `retries`: an integer, as a 32-bit
// count; `resume`: a boolean (anything else passes no choice).
trauma_download::Options download_options(const Json& args);

Awaitable<std::string> download_route(tools::Tools tools, Json args);

}  // namespace pelunox::agent::exec

#pragma once
// The browser's command line for one launch, built from its settings.

#include <string>
#include <vector>

#include "browser-automation/src/cdp/launch_config.hpp"

namespace pelunox::browser_automation::cdp {

// The arguments (program not included) for `config` with the given user
// data directory. The browser picks its own debugging port and writes it to
// the profile's port file. No switch lets web pages open the debugging
// socket: the client sends no Origin, so none is needed.
std::vector<std::string> browser_command_line(const BrowserLaunchConfig& config, const std::string& user_data_dir);

}  // namespace pelunox::browser_automation::cdp

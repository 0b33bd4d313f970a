#pragma once
// The fixed texts of the cli role: the help page (64 lines) and the version
// line.

#include <string>
#include <string_view>

namespace pelunox::cli {

extern const std::string_view kHelpText;
// "pelunox <version>\n"
std::string version_line();

}  // namespace pelunox::cli

#pragma once
// The fixed texts of the cli role: the help page (64 lines) and the version
// line.

#include <string_view>

namespace pelunox::cli {

extern const std::string_view kHelpText;
extern const std::string_view kVersionLine;

}  // namespace pelunox::cli

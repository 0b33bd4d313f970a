#pragma once
// The version of this build ("major.minor.patch"), set once by the build
// from the project's version: every role, the updater and the cli print it.

#include <string_view>

namespace pelunox {

std::string_view program_version();

}  // namespace pelunox

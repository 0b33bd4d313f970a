#pragma once
// Where the relay program file that a deployment uploads is found.

#include <filesystem>

#include "core/error.hpp"

namespace pelunox::ssh_deploy {

// PNX_BRIDGE_BIN when it is set (an error naming it when nothing is
// there), else "pelunox-bridge" beside the running executable. No other
// place is searched: a file planted in the working folder or one of its
// parents would be uploaded and run on the user's server.
Result<std::filesystem::path> resolve_bridge_binary();

}  // namespace pelunox::ssh_deploy

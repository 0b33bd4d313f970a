#pragma once
// The relay on this machine: in local mode the manager runs the relay
// program (pelunox-bridge) itself on 127.0.0.1 and the local port, with a
// manager token of its own kept in bridge.json. The session connects there
// only once this manager has started that relay: a port some other
// program already holds is never trusted with the token or the session.

#include <filesystem>

#include "core/error.hpp"

namespace pelunox::bridge_entries {

// Starts the local relay when it is not running for the port of
// bridge.json (creating and saving the token on first use), and waits
// until it listens. The error says why it could not start (program not
// found, port taken, ...). Stopped with the process.
Result<void> ensure_local_relay(const std::filesystem::path& data_dir);

// Stops the local relay this process started, if any.
void stop_local_relay();

}  // namespace pelunox::bridge_entries

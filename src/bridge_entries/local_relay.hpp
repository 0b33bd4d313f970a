#pragma once
// The relay on this machine: in local mode the manager runs the relay
// program (pelunox-bridge) itself on 127.0.0.1 and the local port, with a
// manager token of its own kept in bridge.json. The session connects there
// only once this manager has started that relay: a port some other
// program already holds is never trusted with the token or the session.

#include <filesystem>
#include <memory>
#include <mutex>

#include "core/error.hpp"

namespace pelunox::bridge_entries {

// The local relay one manager started; its relay session's context holds it,
// and the relay stops when the last copy of that context goes (or with the
// process, whichever comes first).
class LocalRelay {
public:
    LocalRelay();
    LocalRelay(const LocalRelay&) = delete;
    LocalRelay& operator=(const LocalRelay&) = delete;
    ~LocalRelay();

    // Starts the local relay when it is not running for the port of
    // bridge.json (creating and saving the token on first use), and waits
    // until it listens. The error says why it could not start (program not
    // found, port taken, ...).
    Result<void> ensure(const std::filesystem::path& data_dir);

    // Stops the relay this manager started, if any.
    void stop();

private:
    struct Running;
    std::mutex mu_;
    std::unique_ptr<Running> running_;
};

}  // namespace pelunox::bridge_entries

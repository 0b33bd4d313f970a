#pragma once
// The roles of the executable that run without a window: the headless
// manager, the web role, the terminal role's start and the stop role.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelunox::api {
struct ApiState;
}

namespace pelunox::main {

// Owns the port: claims the lock, builds the state, starts the background
// services and serves the API until Ctrl-C or a shutdown request. Returns the
// exit status (1 when another manager owns the port).
int run_manager(const std::string& host, std::uint16_t port);

// Attaches a browser to the background manager: the data folder's running
// one, on the port its lock records, else one started on `port`; serves the
// API in this process only when no manager can be had.
int run_web(const std::string& host, std::uint16_t port, bool port_given, bool open_browser);

// The terminal role: attaches to the data folder's running manager on the
// port its lock records, else starts one on `port` (8090 when not given);
// help, the version and refused flags answer without either.
int run_cli(const std::vector<std::string>& args, std::optional<std::uint16_t> port);

// The stop role's entry: stops the data folder's manager, on the port its
// lock records (else `port`); prints the outcome; 0 when nothing is left
// running.
int stop_manager_entry(std::uint16_t port, bool port_given);

// The port of the data folder's running manager as its lock records it (a
// given --port that differs is told and set aside), else `port`.
std::uint16_t data_folder_manager_port(std::uint16_t port, bool port_given);

// The health probe of the liveness protocol.
bool probe_manager(const std::string& host, std::uint16_t port);
// True when a manager answers on the host (wildcards probed on 127.0.0.1) or
// on the host named in the lock file.
bool manager_holds_port(const std::string& host, std::uint16_t port);

// Starts the long-running background services, in their fixed order. Must
// run on the runtime; returns at once.
void start_managers(const api::ApiState& state, std::uint16_t port);

}  // namespace pelunox::main

#pragma once
// Which local process holds the other end of a TCP connection, and whether
// the model started it: the manager's replies to the user's questions are
// the user's, so a connection from a process of the model's is told apart
// from the user's browser, window or terminal.
//
// The connection's client socket is found in /proc/net/tcp (and tcp6) by
// its two endpoints, its owners by their descriptors under /proc/<pid>/fd.
// A process counts as the model's when it runs in the model's user
// namespace (see confine.hpp), or is a child that a Process started with
// SpawnOptions::confined (until it is reaped), belongs to the session of
// one, or descends from one.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelunox::platform {

// The processes of this machine that hold the client end of the TCP
// connection from `client_address`:`client_port` to `server_address`:
// `server_port` (numeric IPv4 or IPv6 addresses, as the server sees them);
// empty when none is found (another machine, or /proc unreadable).
std::vector<pid_t> tcp_client_processes(const std::string& client_address, std::uint16_t client_port,
                                        const std::string& server_address, std::uint16_t server_port);

// Whether the process is one the model started, or runs under one.
bool started_by_model(pid_t pid);

// Whether any holder of that connection is one the model started.
bool connection_from_model(const std::string& client_address, std::uint16_t client_port,
                           const std::string& server_address, std::uint16_t server_port);

namespace detail {
// Kept by Process::spawn and the reaping of its children.
void note_model_child(pid_t pid);
void forget_model_child(pid_t pid);
}  // namespace detail

}  // namespace pelunox::platform

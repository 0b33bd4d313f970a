#pragma once
// Ports on 127.0.0.1 for the local servers this program starts (plugin
// services, skill servers).
//
// The manager's own services (the plugins' services and the skills'
// built-in servers, which the manager serves itself) take their ports from
// one block, the 1,024 ports just below the system's ephemeral range. The
// model's processes are confined with that whole block closed from the
// start (see platform/confine.hpp): a Landlock domain cannot be narrowed
// from outside once a process runs under it, so a port picked after a
// long-lived command of the model's started would stay open to it if it
// were closed only then. Every other pick (the servers the model's own
// skills run) comes from below the block.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace pelunox::platform {

// A range of ports, both ends included.
struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool empty() const { return first == 0 || last < first; }
    bool contains(std::uint16_t port) const { return !empty() && port >= first && port <= last; }
};

// The block the manager's own services take their ports from.
PortRange service_ports();

// A free port of that block, picked at random; or an error that says the
// block is full.
Result<std::uint16_t> find_free_service_port();

// Whether a listener could bind 127.0.0.1 on the port right now.
bool port_is_free(std::uint16_t port);

// Whether a listener could bind the address ("127.0.0.1", "::", "[::1]")
// on the port right now, as a server binds it (an earlier holder's closing
// connections do not count). False for a host name, which is not looked up.
bool port_is_free_on(const std::string& host, std::uint16_t port);

// A free port on 127.0.0.1 picked at random below the services' block,
// else one the system hands out for 127.0.0.1:0; or the system's
// error text.
Result<std::uint16_t> find_free_port();

// Whether the listener on the port (any address) is a socket of the process
// or of one of its descendants. A port picked as free can be taken by
// another program before the child binds it, and a health probe then gets
// that program's answer. True when the system does not say who listens.
bool listener_belongs_to(std::uint16_t port, int pid);

// The processes whose sockets listen on the port (any address), as far as
// this user may look: their pids and program paths.
struct PortHolder {
    int pid = 0;
    std::string program;
};
std::vector<PortHolder> port_holders(std::uint16_t port);

}  // namespace pelunox::platform

#pragma once
// Ports on 127.0.0.1 for the local servers this program starts (plugin
// services, skill servers).

#include <cstdint>

#include "core/error.hpp"

namespace pelunox::platform {

// Whether a listener could bind 127.0.0.1 on the port right now.
bool port_is_free(std::uint16_t port);

// A free port on 127.0.0.1 picked at random below the system's ephemeral
// range, else one the system hands out for 127.0.0.1:0; or the system's
// error text.
Result<std::uint16_t> find_free_port();

// Whether the listener on the port (any address) is a socket of the process
// or of one of its descendants. A port picked as free can be taken by
// another program before the child binds it, and a health probe then gets
// that program's answer. True when the system does not say who listens.
bool listener_belongs_to(std::uint16_t port, int pid);

}  // namespace pelunox::platform

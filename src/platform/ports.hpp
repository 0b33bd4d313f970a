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

}  // namespace pelunox::platform

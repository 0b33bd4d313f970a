#pragma once
// A TCP port on 127.0.0.1 that nothing listens on right now, picked at
// random below the system's ephemeral range (32768 and up here) and bound
// once to see that it is free. Outgoing connections of other tests take
// their local ports from the ephemeral range, so a server stopped and
// started again on this port does not find it taken by one of them. A
// connection to it is refused, and a server started next may take it.
// Compiled once, in ports.cpp.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace pelunox::test {

std::uint16_t free_port();

}  // namespace pelunox::test

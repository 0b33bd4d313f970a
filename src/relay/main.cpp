// pelunox-bridge: the relay program. Reads PNX_BRIDGE_BIND,
// PNX_BRIDGE_MANAGER_TOKEN and PNX_BRIDGE_SERVICE, prints
// "listening on http://<host>:<port>" once it accepts connections, and runs
// until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>

#include "relay/relay.hpp"

int main()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the relay's thread starts, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    auto options = pelunox::relay::options_from_env();
    if (!options) {
        std::fprintf(stderr, "pelunox-bridge: %s\n", options.error().message().c_str());
        return 2;
    }
    std::string host = options->bind_host;
    auto server = pelunox::relay::RelayServer::start(std::move(*options));
    if (!server) {
        std::fprintf(stderr, "pelunox-bridge: %s\n", server.error().message().c_str());
        return 1;
    }
    std::printf("listening on http://%s:%u\n", host.c_str(), static_cast<unsigned>((*server)->port()));
    std::fflush(stdout);
    int got = 0;
    sigwait(&stop, &got);
    return 0;
}

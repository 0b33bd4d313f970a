// The fake relay as a program of its own, for tests that start a relay the
// way a server would run one: it reads PNX_BRIDGE_BIND, PNX_BRIDGE_MANAGER_TOKEN
// and PNX_BRIDGE_SERVICE, prints "listening on <http address>" once it
// accepts connections, and runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <exception>

#include "support/fake_relay.hpp"

int main()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the relay's thread starts, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        pelunox::test::FakeRelay relay(pelunox::test::FakeRelay::options_from_env());
        std::printf("listening on %s\n", relay.http_url().c_str());
        std::fflush(stdout);
        int got = 0;
        sigwait(&stop, &got);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake relay: %s\n", e.what());
        return 1;
    }
    return 0;
}

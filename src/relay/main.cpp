// pelunox-bridge: the relay program. Reads PNX_BRIDGE_BIND,
// PNX_BRIDGE_MANAGER_TOKEN and PNX_BRIDGE_SERVICE, prints
// "listening on http://<host>:<port>" once it accepts connections, and runs
// until SIGINT or SIGTERM. With PNX_BRIDGE_PARENT naming its parent's pid
// (a manager running it for its own machine) it also ends when that parent
// is gone. `--help` and `--version` are answered before anything is read
// or started.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/version.hpp"
#include "relay/relay.hpp"

namespace {

constexpr const char* kHelp = "Usage: pelunox-bridge [--help | --version]\n"
                              "\n"
                              "The relay that PeluNox managers keep a connection to, so that other devices and\n"
                              "the user's other installations reach them. It is set up by its environment:\n"
                              "\n"
                              "  PNX_BRIDGE_MANAGER_TOKEN  the token every manager presents (required; never printed)\n"
                              "  PNX_BRIDGE_BIND           address and port to listen on (default 127.0.0.1:8788;\n"
                              "                            [::1]:8788 for IPv6)\n"
                              "  PNX_BRIDGE_SERVICE        the name GET /healthz reports (default pelunox)\n"
                              "\n"
                              "It prints \"listening on http://HOST:PORT\" once it accepts connections and runs\n"
                              "until SIGINT or SIGTERM.\n"
                              "\n"
                              "Options:\n"
                              "  -h, --help     print this text\n"
                              "  -V, --version  print the version\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::string a = argv[1];
        if (argc == 2 && (a == "-h" || a == "--help")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argc == 2 && (a == "-V" || a == "--version")) {
            std::printf("pelunox-bridge %.*s\n", static_cast<int>(pelunox::program_version().size()),
                        pelunox::program_version().data());
            return 0;
        }
        if (argc > 2)
            std::fputs("pelunox-bridge: takes one option at most (try --help)\n", stderr);
        else
            std::fprintf(stderr, "pelunox-bridge: unknown argument '%s' (try --help)\n", a.c_str());
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the relay's thread starts, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Started by a manager for its own machine: the relay goes with it, also
    // when the manager could not stop it (killed), instead of holding the
    // port with a token nobody has any more. Watched from the start: a
    // manager gone before the relay listens is gone all the same.
    if (const char* parent = std::getenv("PNX_BRIDGE_PARENT")) {
        const pid_t started = ::getppid();
        if (std::to_string(started) != parent) {
            std::fprintf(stderr, "pelunox-bridge: the process that started it (pid %s) is gone\n", parent);
            return 1;
        }
        std::thread([started] {
            while (::getppid() == started)
                std::this_thread::sleep_for(std::chrono::seconds(1));
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }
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

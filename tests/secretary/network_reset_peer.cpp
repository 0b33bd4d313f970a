// A server over a real application state whose network app keeps a live
// realtime session, for the reset test: prints its port on the first line,
// writes "live" to the marker file once the session runs and "ended" once it
// is gone, and serves until the reset ends it. Started with "manager" (as
// the reset starts the fresh manager) it exits at once.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "secretary/network_skill/network_skill.hpp"
#include "support/plugged_app.hpp"

using namespace pelunox;

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "manager")
        return 0;
    if (argc < 3)
        return 2;
    auto app = ::pelunox::test::plugged_app(argv[1]);
    boost::asio::io_context state_io;
    auto state = api::ApiState::create(app, state_io.get_executor());
    auto routes = api::router(state);
    if (!routes) {
        std::fprintf(stderr, "%s\n", routes.error().to_string().c_str());
        return 2;
    }
    test::TestServer server(std::move(*routes));
    secretary::network_skill::install(app);
    secretary::network_skill::start_all(app);
    std::printf("ready %u\n", server.port);
    std::fflush(stdout);
    bool was_live = false;
    for (;;) {
        const bool live = secretary::network_skill::session_state(*app, "secretary-chat") != "offline";
        if (live != was_live) {
            std::ofstream(argv[2]) << (live ? "live" : "ended");
            was_live = live;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

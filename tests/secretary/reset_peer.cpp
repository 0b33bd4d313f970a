// A server over a real application state whose Secretary holds a live
// headless browser, for the reset test: prints its port on the first line
// and serves until the reset ends it. Started as the fresh manager of a
// reset (the reset marks its successor with PELUNOX_RESET_RELAUNCH, and
// starts it with the arguments this process had, or with "manager") it
// exits at once.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/routes.hpp"
#include "api/state.hpp"
#include "api/test_server.hpp"
#include "app/app_state.hpp"
#include "secretary/core/manager.hpp"
#include "secretary/core/state.hpp"
#include "secretary/pool/browser_pool.hpp"
#include "support/plugged_app.hpp"

using namespace pelunox;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (std::string(argv[1]) == "manager" || std::getenv("PELUNOX_RESET_RELAUNCH"))
        return 0;
    browser_automation::browser::BrowserProfileConfig launch;
    launch.launch_timeout_secs = 60;
    if (::getuid() == 0)
        launch.extra_args.push_back("--no-sandbox");  // chromium refuses root otherwise

    auto app = ::pelunox::test::plugged_app(argv[1]);
    secretary::manager_of(*app)->set_browser_launch_options(launch);
    boost::asio::io_context state_io;
    auto state = api::ApiState::create(app, state_io.get_executor());
    auto routes = api::router(state);
    if (!routes) {
        std::fprintf(stderr, "%s\n", routes.error().to_string().c_str());
        return 2;
    }
    test::TestServer server(std::move(*routes));
    auto opened = boost::asio::co_spawn(server.io(), secretary::pool::daemon_browser(*secretary::manager_of(*app), "", "chat"),
                                        boost::asio::use_future)
                      .get();
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().message().c_str());
        return 2;
    }
    std::printf("%u\n", server.port);
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

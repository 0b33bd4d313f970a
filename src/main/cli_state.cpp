/*
 * Supplies a callable that builds the application state and wraps it in a chat runtime on the
 * caller's executor.
 */
#include "main/cli_state.hpp"

#include "app/app_state.hpp"
#include "secretary/plug/install.hpp"

namespace pelunox::main {

cli::StateSource cli_state_source()
{
    return {[](boost::asio::any_io_executor ex) {
        auto app = app::AppState::create();
        // Has to come before `app` is moved into the runtime below.
        secretary::plug::install(app);
        return chat::ChatRuntime::create(std::move(app), std::move(ex));
    }};
}

}  // namespace pelunox::main

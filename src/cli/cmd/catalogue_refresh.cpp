#include "cli/cmd/catalogue_refresh.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "auth_pelunox/catalogue.hpp"

namespace pelunox::cli::cmd {

void start_catalogue_refresh(chat::ChatRuntime state)
{
    auto ex = state.runs->executor();
    boost::asio::co_spawn(ex, auth_pelunox::sync_pelunox_models(std::move(state)), boost::asio::detached);
}

}  // namespace pelunox::cli::cmd

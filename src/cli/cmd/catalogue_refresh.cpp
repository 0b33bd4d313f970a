#include "cli/cmd/catalogue_refresh.hpp"

namespace pelunox::cli::cmd {

// The catalogue client of this build has no refresh to start yet.
void start_catalogue_refresh(chat::ChatRuntime state) { (void)state; }

}  // namespace pelunox::cli::cmd

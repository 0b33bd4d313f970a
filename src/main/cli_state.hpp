#pragma once
// The cli role's application state: the root over the data directory with
// the Secretary's parts installed, built here so that the cli itself never
// holds the composition root.

#include "cli/state_source.hpp"

namespace pelunox::main {

cli::StateSource cli_state_source();

}  // namespace pelunox::main

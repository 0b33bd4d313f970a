#pragma once
// The refresh of the maker gateway's model catalogue that a sign-in starts:
// a detached task on the current runtime with its own copy of the state.
// Nobody waits for it or hears of its result; a runtime made for the
// command drops it when the command ends.

#include "chat/runtime.hpp"

namespace pelunox::cli::cmd {

void start_catalogue_refresh(chat::ChatRuntime state);

}  // namespace pelunox::cli::cmd

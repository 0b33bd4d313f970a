#pragma once
// The Secretary plugs into the root at start: it registers its state (the
// manager and its sessions), makes its staff folder a member, installs its
// language order and the input entries' owner lookup, and fills in the
// hooks of chat sending (pipeline sessions take their messages as notes;
// the Secretary's thinking mode), of staff turns (the Secretary's workspace
// folder) and of the inbound road (the manager's echoes, the pairing
// capture and the office quiet window). Every role calls it once, right
// after the root is built and before the first task runs.

#include <memory>

#include "secretary/core/handle.hpp"

namespace pelunox::secretary::plug {

void install(const SharedSecretary& app);

}  // namespace pelunox::secretary::plug

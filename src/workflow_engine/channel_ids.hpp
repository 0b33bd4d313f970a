#pragma once
// The channel ids a workflow may name when it is checked before publishing:
// the same set the channel listings offer, not only the stored channels.

#include <string>
#include <vector>

#include "app/forward.hpp"

namespace pelunox::workflow_engine {

// The configured channels of the channel store, the built-in "files"
// channel of the watchers and every workspace's own "workspace:<id>"
// channel, in this order. Each store's lock is held only for its copy.
std::vector<std::string> known_channel_ids(const app::AppState& app);

}  // namespace pelunox::workflow_engine

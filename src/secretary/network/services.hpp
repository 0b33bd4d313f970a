#pragma once
// The network side of an app's skill dispatch: the rendering, in-page
// replay and matching of recorded calls and the session material, bound to
// the app's origins so that a replay never leaves the app.

#include <string>
#include <vector>

#include "secretary/adapters/dispatch.hpp"
#include "secretary/core/handle.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::secretary::network {

// For the app's origins: its URL's and those of its skill's adapter.
adapter::DispatchServices dispatch_services(const SecretaryHandle& state, const WebApp& app);
// For the given origins.
adapter::DispatchServices dispatch_services_for(std::vector<std::string> origins);

}  // namespace pelunox::secretary::network

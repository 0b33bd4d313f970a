#pragma once
// The network side of an app's skill dispatch: the rendering, in-page
// replay and matching of recorded calls and the session material, bound to
// the app's origins so that a replay never leaves the app.

#include "secretary/adapters/dispatch.hpp"
#include "secretary/core/records.hpp"

namespace pelunox::app {
class AppState;
}

namespace pelunox::secretary::network {

adapter::DispatchServices dispatch_services(app::AppState& state, const WebApp& app);

}  // namespace pelunox::secretary::network

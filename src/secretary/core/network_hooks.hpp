#pragma once
// What pairing and the channel maker need of apps that run at network level
// (their channel is a "webapp-network" channel served by the app's skill,
// without a browser). That runtime sits above onboarding and the channel
// maker and fills them in on its application's manager at start; until it
// does, every app counts as a browser app: no listener, no peer lookup, a
// browser channel.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/awaitable.hpp"
#include "secretary/core/forward.hpp"

namespace pelunox::secretary {

namespace pairing {

struct NetworkHooks {
    // The state of the app's realtime session before the call ("none" for a
    // browser app); makes sure the session runs and, when it was down and an
    // executor is given, starts a repair on it.
    std::function<std::string(const SharedSecretary& state, const std::string& company, const WebApp& app,
                              std::optional<Executor> executor)>
        listener;
    // The display name the app's skill gives for a peer, or none.
    std::function<Awaitable<std::optional<std::string>>(SharedSecretary state, std::string company, std::string app_id,
                                                        std::string peer)>
        resolve_peer;
    // Rebuilds the capabilities of the app's network channel, if it has one.
    std::function<void(const SecretaryHandle& state, const std::string& company, const WebApp& app)>
        refresh_capabilities;
};

}  // namespace pairing

namespace channels_api {

// The hand-over of apps that run at network level: makes the app's own
// channel in the application and answers true, or answers false for an app
// that runs in a browser.
using NetworkHandOver = std::function<bool(const SecretaryHandle& state, std::string_view company, const WebApp& app)>;

}  // namespace channels_api

}  // namespace pelunox::secretary

#pragma once
// The relay bridge's settings page: everything it shows about the bridge in
// one object (GET), changes to the self-hosted relay and the general
// settings (PUT), the deployment of a self-hosted relay over SSH, and the
// grant and revoke of the maker-hosted relay. Every change goes through
// bridge.json's locked update and then wakes the relay session, so that it
// connects again with the new values; a change that cannot be saved answers
// {"ok": false, "error": ...}. All of them answer status 200 once their
// body was read.

#include <filesystem>

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"

namespace pelunox::connectors {
class Kick;
}

namespace pelunox::api::remote {

Response bridge_settings_get(const ApiState& state, Request& req);
Response bridge_settings_put(const ApiState& state, Request& req);

// POST /api/settings/bridge/deploy; runs on the blocking pool.
Awaitable<Response> bridge_deploy_post(ApiState state, Request& req);

// The grant of the maker-hosted relay for the signed-in account: the
// answer object of POST /api/settings/bridge/pelunox/grant. bridge.json is
// updated and `kick` signalled on success; the sign-in runs it too.
Awaitable<Json> bridge_pelunox_grant(std::filesystem::path data_dir, connectors::Kick& kick);
// Withdraws the grants at the maker and switches the maker-hosted relay off.
Awaitable<Json> bridge_pelunox_revoke(std::filesystem::path data_dir, connectors::Kick& kick);

Awaitable<Response> bridge_pelunox_grant_post(ApiState state, Request& req);
Awaitable<Response> bridge_pelunox_revoke_post(ApiState state, Request& req);

}  // namespace pelunox::api::remote

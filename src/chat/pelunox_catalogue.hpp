#pragma once
// The maker's hosted model gateway as the provider "Pelunox": its model
// catalogue is read with the account's token and written into the provider
// store, and the account's missing profile fields are filled in from the
// maker's service. The browser sign-in, the refresh endpoint and the
// terminal's own sign-in run the sync; the status endpoint runs the backfill.

#include <cstddef>
#include <vector>

#include "auth_pelunox/account.hpp"
#include "chat/runtime.hpp"
#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "models/provider.hpp"

namespace pelunox::auth_pelunox {

namespace asio = boost::asio;

// The gateway's base URL: the maker's service base URL followed by "/v1".
std::string gateway_base();

// Reads the gateway's catalogue ("<base_url>/models", the provider's key as
// bearer) into models, in catalogue order. A catalogue answer without a
// "data" array is an error, so that a malformed answer never empties the
// provider.
Awaitable<Result<std::vector<models::Model>>> fetch_pelunox_models(models::Provider provider);

// Brings the provider "Pelunox" in line with the catalogue: created or
// updated by its base URL, models added, renamed, given their tier, tools,
// modalities and efforts, and pruned to the catalogue; staff on a model
// that went are repointed, probes started, and "pelunox-models-synced"
// {"added", "total"} sent on the global event channel. The count of models
// the provider did not hold before, or the failure ("Not logged in", ...).
Awaitable<Result<std::size_t>> sync_pelunox_models(chat::ChatRuntime state);

// When the account has a token but no display name, starts (once until the
// next sign-out) a background fetch of the profile that fills in the display
// name, email and phone. Returns at once.
void maybe_backfill_profile(const chat::ChatRuntime& state, const PelunoxAuth& auth);

}  // namespace pelunox::auth_pelunox

#pragma once
// Which models exist: the fixed catalogue of GET /api/models, and a
// provider's own model list asked from its endpoint (discover), optionally
// with the best five added to the provider and probed (auto-discover).

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "api/http.hpp"
#include "api/state.hpp"
#include "models/provider.hpp"

namespace pelunox::api::providers {

// Time limit of one model-list request.
inline constexpr std::chrono::seconds kListingTimeout{30};

// {"providers": [...]}: openai, anthropic and ollama with a few models each.
Json model_catalogue();

// The provider's models as its endpoint lists them ("ollama": GET
// base/api/tags, "anthropic": GET base/v1/models, any other kind: GET
// base/models), each completed as a new entry (enabled, modality hints), in
// the endpoint's order; or the error text of a failed listing.
asio::awaitable<tl::expected<std::vector<models::Model>, std::string>> fetch_provider_models(
    models::Provider provider);

// The listed models ranked by thinking hint (stable) and cut to five.
std::vector<models::Model> rank_for_auto_discovery(std::vector<models::Model> listed);

// GET /api/models
Response list_models(const ApiState& state, Request& req);
// POST /api/providers/{pid}/discover: {"provider_id", "models"}; 404, 502.
asio::awaitable<Response> discover_models(ApiState state, Request& req);
// POST /api/providers/{pid}/auto-discover: adds and probes the kept models.
asio::awaitable<Response> auto_discover_models(ApiState state, Request& req);

}  // namespace pelunox::api::providers

#pragma once
// Which models exist: the fixed catalogue of GET /api/models, and the
// endpoints that ask a provider for its own list (discover), optionally with
// the best five added to the provider and probed (auto-discover).

#include <chrono>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "api/http.hpp"
#include "api/state.hpp"
#include "core/awaitable.hpp"
#include "models/provider.hpp"

namespace pelunox::api::providers {

// {"providers": [...]}: openai, anthropic and ollama with a few models each.
Json model_catalogue();

// GET /api/models
Response list_models(const ApiState& state, Request& req);
// POST /api/providers/{pid}/discover: {"provider_id", "models"}; 404, 502.
Awaitable<Response> discover_models(ApiState state, Request& req);
// POST /api/providers/{pid}/auto-discover: adds and probes the kept models.
Awaitable<Response> auto_discover_models(ApiState state, Request& req);

}  // namespace pelunox::api::providers

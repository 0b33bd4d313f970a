#pragma once
// A provider's own model list, asked from its endpoint, and the few of them
// that automatic discovery keeps.

#include <chrono>
#include <string>
#include <vector>

#include "core/awaitable.hpp"
#include "core/error.hpp"
#include "models/provider.hpp"

namespace pelunox::chat {

// Time limit of one model-list request.
inline constexpr std::chrono::seconds kListingTimeout{30};

// The provider's models as its endpoint lists them ("ollama": GET
// base/api/tags, "anthropic": GET base/v1/models, any other kind: GET
// base/models), each completed as a new entry (enabled, modality hints), in
// the endpoint's order; or the error text of a failed listing.
Awaitable<Result<std::vector<models::Model>>> fetch_provider_models(models::Provider provider);

// The listed models ranked by thinking hint (stable) and cut to five.
std::vector<models::Model> rank_for_auto_discovery(std::vector<models::Model> listed);

}  // namespace pelunox::chat

#pragma once
// Keeping staff members on models that are offered: after a model is
// switched off or removed, members left on it move to the default model.

#include <optional>
#include <set>
#include <string>

#include "app/forward.hpp"
#include "stores/forward.hpp"

namespace pelunox::chat {

// What staff members may stay on: the ids of every enabled model entry of
// any provider, and the model to move the others to (the default model's id;
// nothing when no entry is enabled).
struct OfferedModels {
    std::set<std::string> ids;
    std::optional<std::string> replacement;
};
OfferedModels offered_models(const stores::ProviderStore& store);

// Moves staff members whose model is no longer offered to the default
// model. Takes the provider store's lock itself; call it holding no lock.
void repoint_staff_models(app::AppState& app);

}  // namespace pelunox::chat
